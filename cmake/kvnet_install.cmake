# Installation of the library: the archive, every header under <prefix>/include/kvnet/ in its
# subsystem folder, and the CMake package, so that another project writes
#
#   find_package(kvnet 4.44 REQUIRED)
#   target_link_libraries(app PRIVATE kvnet::kvnet)
#
# and includes "store/kvnet_network.h" or "kvnet.h" as this project does.
include(CMakePackageConfigHelpers)

set(KVNET_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/kvnet")

install(TARGETS kvnet EXPORT kvnetTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
# Public headers include internal ones (the network header includes the configuration file's),
# so the whole tree goes along.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/source/" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/kvnet"
        FILES_MATCHING PATTERN "*.h")
install(EXPORT kvnetTargets NAMESPACE kvnet:: DESTINATION "${KVNET_CMAKE_DIR}")

configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/kvnetConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/kvnetConfig.cmake"
                              INSTALL_DESTINATION "${KVNET_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/kvnetConfigVersion.cmake"
                                 VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/kvnetConfig.cmake"
              "${PROJECT_BINARY_DIR}/kvnetConfigVersion.cmake"
        DESTINATION "${KVNET_CMAKE_DIR}")
