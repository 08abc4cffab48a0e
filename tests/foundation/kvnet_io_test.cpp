/*
 * Tests the stream classes against exact bytes, sizes, positions and error messages. The memory
 * stream stores typed values little-endian and grows in 8 KiB steps. It zero-fills any gap left by
 * a write or a size increase past the end, and follows fixed rules for reads and seeks outside its
 * data. File streams name the file and the reason when opening or creating fails. The buffered
 * stream is checked over memory and file streams, both with fixed cases around its 1 MiB buffer
 * and with a seeded random sequence compared against a plain byte array. The decorator forwards
 * calls and owns its inner stream only when handed a unique_ptr.
 */
#include "foundation/kvnet_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

using test::ReadFileBytes;
using test::TTempDir;
using test::WriteFileBytes;

// Copies the stream's whole contents, whatever its current position.
std::string Bytes(TKVMemoryStream& m) {
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// Deterministic test bytes: byte i is the low 8 bits of (i * 131 + seed) >> 3, so for seed 3, byte
// 1 is 134 >> 3 = 16.
std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::uint8_t>((i * 131 + seed) >> 3);
  return v;
}

TEST(MemoryStream, TypedValuesAreLittleEndian) {
  TKVMemoryStream m;
  m.WriteByte(0x01);
  m.WriteUInt16(0x0302);
  m.WriteInt32(-2);
  m.WriteInt64(0x0102030405060708LL);
  m.WriteDouble(1.5);
  m.WriteSingle(-2.0f);
  m.WriteInt16(-3);
  m.WriteUInt32(0xA1B2C3D4U);
  // The sizes add up to 1 + 2 + 4 + 8 + 8 + 4 + 2 + 4 = 33 bytes. The length is given explicitly
  // because the literal contains zero bytes.
  EXPECT_EQ(Bytes(m), std::string("\x01\x02\x03\xFE\xFF\xFF\xFF\x08\x07\x06\x05\x04\x03\x02\x01"
                                  "\x00\x00\x00\x00\x00\x00\xF8\x3F\x00\x00\x00\xC0\xFD\xFF"
                                  "\xD4\xC3\xB2\xA1",
                                  33));
  m.SetPosition(0);
  EXPECT_EQ(m.ReadByte(), 0x01);
  EXPECT_EQ(m.ReadUInt16(), 0x0302);
  EXPECT_EQ(m.ReadInt32(), -2);
  EXPECT_EQ(m.ReadInt64(), 0x0102030405060708LL);
  EXPECT_EQ(m.ReadDouble(), 1.5);
  EXPECT_EQ(m.ReadSingle(), -2.0f);
  EXPECT_EQ(m.ReadInt16(), -3);
  EXPECT_EQ(m.ReadUInt32(), 0xA1B2C3D4U);
  // A value cut short by the end of the stream keeps the bytes that arrived, then zeros.
  m.SetPosition(m.Size() - 2);
  EXPECT_EQ(m.ReadUInt32(), 0xA1B2U);
  // At the very end no byte arrives, so the value is zero.
  EXPECT_EQ(m.ReadInt64(), 0);
}

TEST(MemoryStream, CapacityGrowsInSteps8KiB) {
  TKVMemoryStream m;
  EXPECT_EQ(m.Capacity(), 0);
  m.WriteByte(7);
  // The first byte allocates a full 8192-byte step. The next 8192 bytes need 8193 in all, which
  // rounds up to 16384.
  EXPECT_EQ(m.Capacity(), 8192);
  std::vector<std::uint8_t> block(8192, 1);
  m.WriteBuffer(block.data(), 8192);
  EXPECT_EQ(m.Capacity(), 16384);
  m.SetSize(100);
  EXPECT_EQ(m.Capacity(), 8192);
  EXPECT_EQ(m.Position(), 100);  // moved back from beyond the new end
  m.SetSize(100);                // a capacity equal to the current size is taken exactly
  EXPECT_EQ(m.Capacity(), 100);
  // Clear releases the allocation as well as the data.
  m.Clear();
  EXPECT_EQ(m.Capacity(), 0);
  EXPECT_EQ(m.Size(), 0);
}

TEST(MemoryStream, WritePastTheEndFillsTheGapWithZeros) {
  TKVMemoryStream m;
  std::vector<std::uint8_t> ones(64, 0xFF);
  m.WriteBuffer(ones.data(), 64);
  m.SetSize(4);  // the old bytes stay in the allocation but must not come back
  m.Seek(10, soBeginning);
  m.WriteByte(0xAB);
  // 11 bytes: the four kept bytes, six zeros where 0xFF once was, and the written byte.
  EXPECT_EQ(Bytes(m), std::string("\xFF\xFF\xFF\xFF\0\0\0\0\0\0\xAB", 11));
  m.SetSize(16);  // growing with SetSize gives zeros too
  EXPECT_EQ(Bytes(m).substr(11), std::string(5, '\0'));
}

TEST(MemoryStream, ReadsAndSeeksFollowTheStreamRules) {
  TKVMemoryStream m;
  m.WriteBuffer("abcdef", 6);
  char buffer[8] = {};
  // With 6 bytes of data, two back from the end is position 4, and a read of 8 returns only the 2
  // bytes left.
  EXPECT_EQ(m.Seek(-2, soEnd), 4);
  EXPECT_EQ(m.Read(buffer, 8), 2);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  EXPECT_EQ(m.Seek(100, soCurrent), 106);  // positions are not clamped
  EXPECT_EQ(m.Read(buffer, 8), 0);
  // A negative position is accepted and returned as set, but reads and writes there transfer
  // nothing, as does a read of negative length.
  EXPECT_EQ(m.Seek(-200, soBeginning), -200);
  EXPECT_EQ(m.Read(buffer, 1), 0);
  EXPECT_EQ(m.Write("x", 1), 0);
  EXPECT_EQ(m.Read(buffer, -1), 0);
  // Sizes from 2^31 up and negative sizes throw EStreamError and leave the size unchanged.
  EXPECT_THROW(m.SetSize(std::int64_t{1} << 31), EStreamError);
  EXPECT_THROW(m.SetSize(-1), EStreamError);
  EXPECT_EQ(m.Size(), 6);
}

TEST(MemoryStream, FullReadAndStringRead) {
  TKVMemoryStream m;
  m.WriteBuffer("A\xE4\0z", 4);
  m.SetPosition(0);
  EXPECT_EQ(m.ReadString(4), std::string("A\xC3\xA4\0z", 5));  // 1252 to UTF-8, zero kept
  m.SetPosition(2);
  char buffer[4];
  // ReadBuffer and ReadString need the full count, so from position 2 of 4 bytes a request for 3
  // throws EReadError.
  EXPECT_THROW(m.ReadBuffer(buffer, 3), EReadError);
  m.SetPosition(2);
  EXPECT_THROW(m.ReadString(3), EReadError);
  try {
    m.SetPosition(4);
    m.ReadBuffer(buffer, 1);
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
}

TEST(MemoryStream, SavesAndLoadsFiles) {
  TTempDir dir;
  TKVMemoryStream m;
  const auto data = Pattern(20000, 3);
  m.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  m.SaveToFile(dir.File("m.bin"));
  TKVMemoryStream loaded;
  loaded.LoadFromFile(dir.File("m.bin"));
  EXPECT_EQ(Bytes(loaded), Bytes(m));
  // A freshly loaded stream starts at position 0.
  EXPECT_EQ(loaded.Position(), 0);
}

TEST(FileStream, OpenAndCreateFailuresNameTheFileAndTheReason) {
  TTempDir dir;
  const std::string missing = dir.File("missing.bin");
  try {
    TKVFileStream f(missing, fmOpenRead | fmShareDenyWrite);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    // The message gives the quoted path followed by the system's reason.
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + missing + "\". No such file or directory");
  }
  const std::string inMissingFolder = dir.File("no/such/folder.bin");
  try {
    TKVFileStream f(inMissingFolder, fmCreate);
    FAIL() << "created a file in a missing folder";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + inMissingFolder + "\". No such file or directory");
  }
  // Opening a directory as a file also fails with EFOpenError.
  EXPECT_THROW(TKVFileStream(dir.Path().string(), fmOpenRead), EFOpenError);
}

TEST(FileStream, CreateTruncatesAndSetSizeCutsOrExtends) {
  TTempDir dir;
  const std::string name = dir.File("f.bin");
  WriteFileBytes(name, "old contents");
  {
    // fmCreate truncates the existing file to zero. SetSize(4) moves the position to the new end,
    // and SetSize(6) extends the file with zeros.
    TKVFileStream f(name, fmCreate);
    EXPECT_EQ(f.Size(), 0);
    f.WriteBuffer("0123456789", 10);
    f.SetSize(4);
    EXPECT_EQ(f.Position(), 4);
    f.SetSize(6);
  }
  EXPECT_EQ(ReadFileBytes(name), std::string("0123\0\0", 6));
  TKVFileStream readOnly(name, fmOpenRead);
  // On a read-only stream Write reports 0 bytes, while WriteBuffer turns that into EWriteError.
  EXPECT_EQ(readOnly.Write("x", 1), 0);
  EXPECT_THROW(readOnly.WriteBuffer("x", 1), EWriteError);
}

TEST(BufferedStream, WrittenBytesAreReadableBeforeAnyFlush) {
  TKVMemoryStream inner;
  TKVBufferedStream b(inner);
  b.WriteBuffer("hello world", 11);
  // The bytes stay in the buffer until Flush, yet Size, Seek and reads already take them into
  // account.
  EXPECT_EQ(inner.Size(), 0);  // nothing flushed yet
  EXPECT_EQ(b.Size(), 11);
  EXPECT_EQ(b.Seek(-5, soEnd), 6);
  char buffer[5];
  b.ReadBuffer(buffer, 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  b.Flush();
  EXPECT_EQ(Bytes(inner), "hello world");
  // Unlike the memory stream, the buffered stream rejects a negative target with -1 and keeps its
  // position.
  EXPECT_EQ(b.Seek(-1, soBeginning), -1);
  EXPECT_EQ(b.Position(), 11);
}

TEST(BufferedStream, WritesAcrossBufferBoundariesReachTheFile) {
  TTempDir dir;
  const std::string name = dir.File("big.bin");
  // Three full buffers plus 12345 bytes, written in 99991-byte pieces that are not aligned to the
  // buffer.
  const auto data = Pattern(3 * TKVBufferedStream::kBufferSize + 12345, 7);
  {
    TKVBufferedStream b(std::make_unique<TKVFileStream>(name, fmCreate));
    // Odd-sized pieces so that writes straddle every 1 MiB boundary.
    std::size_t done = 0;
    while (done < data.size()) {
      const std::size_t n = std::min<std::size_t>(99991, data.size() - done);
      b.WriteBuffer(data.data() + done, static_cast<std::int64_t>(n));
      done += n;
    }
    EXPECT_EQ(b.Size(), static_cast<std::int64_t>(data.size()));
    // Overwrite a stretch that spans the first boundary, then read it back through the buffer.
    b.Seek(TKVBufferedStream::kBufferSize - 3, soBeginning);
    b.WriteBuffer("ABCDEF", 6);
    b.Seek(TKVBufferedStream::kBufferSize - 4, soBeginning);
    char buffer[8];
    b.ReadBuffer(buffer, 8);
    // The read starts one byte before the overwrite, so buffer[0] is an original byte and the next
    // six are the new ones.
    EXPECT_EQ(std::string(buffer + 1, 6), "ABCDEF");
  }
  std::string expected(data.begin(), data.end());
  expected.replace(TKVBufferedStream::kBufferSize - 3, 6, "ABCDEF");
  // The file is read only after the buffered stream is destroyed, so the destruction must write
  // out the bytes still buffered.
  EXPECT_EQ(ReadFileBytes(name), expected);
}

TEST(BufferedStream, WritePastTheEndLeavesZerosInTheGap) {
  TTempDir dir;
  const std::string name = dir.File("gap.bin");
  {
    TKVBufferedStream b(std::make_unique<TKVFileStream>(name, fmCreate));
    b.WriteBuffer("ab", 2);
    // Position 4 after two bytes, which leaves a two-byte gap that must read back as zeros.
    b.Seek(2, soCurrent);  // inside the buffer's range, past its data
    b.WriteBuffer("cd", 2);
    b.Seek(std::int64_t{2} * TKVBufferedStream::kBufferSize, soBeginning);  // beyond the buffer
    b.WriteBuffer("e", 1);
  }
  const std::string bytes = ReadFileBytes(name);
  ASSERT_EQ(bytes.size(), 2u * TKVBufferedStream::kBufferSize + 1);
  EXPECT_EQ(bytes.substr(0, 6), std::string("ab\0\0cd", 6));
  // Every byte from offset 6 up to the final "e" must be zero.
  EXPECT_EQ(bytes.find_first_not_of('\0', 6), bytes.size() - 1);
}

TEST(BufferedStream, SetSizeCutsUnflushedBytesAtTheAbsoluteEnd) {
  TTempDir dir;
  const std::string name = dir.File("cut.bin");
  const std::int64_t mib = TKVBufferedStream::kBufferSize;
  const auto data = Pattern(static_cast<std::size_t>(mib + 5000), 1);
  {
    TKVBufferedStream b(std::make_unique<TKVFileStream>(name, fmCreate));
    b.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    // The buffer now starts at 1 MiB with 5000 dirty bytes; cut 1000 of them off.
    b.SetSize(mib + 4000);
    EXPECT_EQ(b.Size(), mib + 4000);
  }
  const std::string bytes = ReadFileBytes(name);
  // The file holds exactly the first 1 MiB + 4000 bytes of the data.
  EXPECT_EQ(bytes, std::string(data.begin(), data.begin() + mib + 4000));
}

TEST(BufferedStream, FlushFailureIsReported) {
  TTempDir dir;
  const std::string name = dir.File("ro.bin");
  WriteFileBytes(name, "data");
  TKVBufferedStream b(std::make_unique<TKVFileStream>(name, fmOpenRead));
  // The write lands in the buffer and succeeds. The read-only file only fails when Flush tries to
  // write it out.
  b.WriteBuffer("xy", 2);
  EXPECT_THROW(b.Flush(), EWriteError);
}

// Runs a seeded random sequence of Read, Write, Seek, SetSize, Size and Flush on a buffered stream
// over inner and checks every result against a plain byte array. Positions cluster around the
// 1 MiB buffer boundaries and the end of the data so that the buffer moves often.
void CheckBufferedStreamAgainstModel(TKVStream& inner, bool setSizeMovesToEnd, unsigned seed) {
  const std::int64_t mib = TKVBufferedStream::kBufferSize;
  std::mt19937 rng(seed);
  // Uniform in 0 .. n - 1, so n must be at least 1. Every call site passes a count of at least 1.
  auto below = [&rng](std::int64_t n) {  // 0 .. n - 1
    return std::uniform_int_distribution<std::int64_t>(0, n - 1)(rng);
  };
  std::vector<std::uint8_t> model;
  std::int64_t position = 0;
  auto size = [&model] { return static_cast<std::int64_t>(model.size()); };
  // Picks a target position: near the end of the data (±20, not below 0), near one of the 1 MiB
  // boundaries from 0 to 3 MiB (±20), anywhere from 0 to the end inclusive, or anywhere below 4
  // MiB.
  auto target = [&]() -> std::int64_t {
    switch (below(4)) {
      case 0:
        return std::max<std::int64_t>(0, size() + below(41) - 20);
      case 1:
        return std::max<std::int64_t>(0, below(4) * mib + below(41) - 20);
      case 2:
        return below(size() + 1);
      default:
        return below(4 * mib);
    }
  };
  // One count in 20 is up to 1.25 MiB, more than a whole buffer; five in 20 are up to 4096; the
  // rest are up to 64.
  auto count = [&]() -> std::int32_t {
    const std::int64_t kind = below(20);
    if (kind == 0) return static_cast<std::int32_t>(below(mib + mib / 4));
    if (kind < 6) return static_cast<std::int32_t>(below(4097));
    return static_cast<std::int32_t>(below(65));
  };

  TKVBufferedStream b(inner);
  std::vector<std::uint8_t> data;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(testing::Message()
                 << "step " << step << ", position " << position << ", size " << size());
    switch (below(6)) {
      case 0: {  // Read
        const std::int32_t n = count();
        data.assign(static_cast<std::size_t>(n), 0xEE);
        // A read at or past the end returns 0; otherwise it returns at most the bytes left.
        const std::int64_t expected =
            position >= size() ? 0 : std::min<std::int64_t>(n, size() - position);
        ASSERT_EQ(b.Read(data.data(), n), expected);
        ASSERT_TRUE(std::equal(data.begin(), data.begin() + expected, model.begin() + position));
        position += expected;
        break;
      }
      case 1: {  // Write
        const std::int32_t n = count();
        data.resize(static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i)
          data[i] = static_cast<std::uint8_t>(step * 7 + i);
        ASSERT_EQ(b.Write(data.data(), n), n);
        // A write past the end zero-fills the gap in the model, matching the memory and file
        // streams.
        if (position + n > size()) model.resize(static_cast<std::size_t>(position + n), 0);
        std::copy(data.begin(), data.end(), model.begin() + position);
        position += n;
        break;
      }
      case 2: {  // Seek from one of the three origins
        // One seek in 20 aims at -1 to -10. It must return -1 and leave the position where it was.
        const std::int64_t to = below(20) == 0 ? -1 - below(10) : target();
        const auto origin = static_cast<TSeekOrigin>(below(3));
        // Converts the absolute target into an offset from the chosen origin, so every origin aims
        // at the same target.
        const std::int64_t offset =
            origin == soBeginning ? to : to - (origin == soCurrent ? position : size());
        const std::int64_t got = b.Seek(offset, origin);
        if (to < 0) {
          ASSERT_EQ(got, -1);
        } else {
          ASSERT_EQ(got, to);
          position = to;
        }
        break;
      }
      case 3: {  // SetSize, mostly keeping the data below 4 MiB
        // Once the data exceeds 3 MiB, the new size is always smaller than the current one.
        const std::int64_t to = size() > 3 * mib ? below(size()) : target();
        b.SetSize(to);
        model.resize(static_cast<std::size_t>(to), 0);
        // The position becomes the inner stream's: the new end for a file stream.
        if (setSizeMovesToEnd) {
          ASSERT_EQ(b.Position(), to);
        } else {
          ASSERT_GE(b.Position(), 0);
          ASSERT_LE(b.Position(), to);
        }
        position = b.Position();
        break;
      }
      case 4:  // Flush: afterwards the inner stream holds everything
        b.Flush();
        ASSERT_EQ(inner.Size(), size());
        break;
      default:
        break;  // Size and Position only
    }
    // After every step the buffered size and position must match the model, whichever operation
    // ran.
    ASSERT_EQ(b.Size(), size());
    ASSERT_EQ(b.Position(), position);
  }
  // The whole contents, read through the buffer and, after a flush, from the inner stream.
  data.assign(model.size(), 0);
  // The full contents must read back through the buffer, and then again straight from the inner
  // stream after a final flush.
  ASSERT_EQ(b.Seek(0, soBeginning), 0);
  b.ReadBuffer(data.data(), size());
  EXPECT_TRUE(data == model);
  b.Flush();
  ASSERT_EQ(inner.Seek(0, soBeginning), 0);
  data.assign(model.size(), 0);
  inner.ReadBuffer(data.data(), size());
  EXPECT_TRUE(data == model);
}

TEST(BufferedStream, ReadingOrSeekingPastTheEndKeepsTheSize) {
  TKVMemoryStream inner;
  inner.WriteBuffer(Pattern(100, 3).data(), 100);
  TKVBufferedStream b(inner);
  b.Seek(5000, soBeginning);
  char c;
  // A read past the end returns 0 and does not grow the stream. Seeking to the end still finds
  // 100, so the write appends at 100.
  EXPECT_EQ(b.Read(&c, 1), 0);
  EXPECT_EQ(b.Size(), 100);
  EXPECT_EQ(b.Seek(0, soEnd), 100);
  b.WriteBuffer("x", 1);
  b.Flush();
  EXPECT_EQ(inner.Size(), 101);
}

TEST(BufferedStream, MatchesAByteArrayOverAMemoryStream) {
  TKVMemoryStream inner;
  // A memory stream keeps its position on SetSize unless the position lies beyond the new end, so
  // the model only bounds it.
  CheckBufferedStreamAgainstModel(inner, false, 20240611);
}

TEST(BufferedStream, MatchesAByteArrayOverAFileStream) {
  TTempDir dir;
  TKVFileStream inner(dir.File("model.bin"), fmCreate);
  // A file stream moves to the new end on SetSize, so the model expects exactly that position.
  CheckBufferedStreamAgainstModel(inner, true, 77);
}

TEST(StreamDecorator, ForwardsAndOwns) {
  auto inner = std::make_unique<TKVMemoryStream>();
  TKVMemoryStream* raw = inner.get();
  // The decorator takes ownership of the stream from the unique_ptr, and raw stays usable while
  // the decorator lives. Calls go straight through, so the inner size is 4 at once.
  TKVStreamDecorator owning(std::move(inner));
  EXPECT_TRUE(owning.OwnsStream());
  owning.WriteInt32(42);
  EXPECT_EQ(raw->Size(), 4);
  EXPECT_EQ(owning.Seek(0, soBeginning), 0);
  EXPECT_EQ(owning.ReadInt32(), 42);
  // Built from a reference, the decorator uses the stream without owning it.
  TKVStreamDecorator borrowing(*raw);
  EXPECT_FALSE(borrowing.OwnsStream());
  EXPECT_EQ(borrowing.Size(), 4);
}

}  // namespace
}  // namespace kvnet
