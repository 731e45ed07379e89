/*
 * Compares a WAV header builder and a 16-bit sample encoder, byte by byte, with literal expected
 * values.
 */
#include "base/wav_header.h"

#include <gtest/gtest.h>

#include <vector>

namespace mirvo {
namespace {

// The bytes a reader expects, written out by hand: RIFF size, fmt chunk of 16 bytes, PCM (1),
// one channel, the rate, bytes per second, block align 2, 16 bits, then the data size.
TEST(WavHeader, CanonicalMonoPcm16Bytes) {
  struct Case {
    std::uint32_t rate;
    std::uint32_t data_bytes;
    std::vector<unsigned char> bytes;
  };
  // The RIFF size is the data size plus 36, so 0x01020304 gives 0x01020328, stored as 28 03 02 01.
  // Bytes per second are twice the rate: 44100 gives 88200, or 0x15888. In the last row the data
  // size 0xFFFFFFDB plus 36 is exactly 0xFFFFFFFF; one byte more would wrap the 32-bit field to
  // zero.
  const Case cases[] = {
      {16000, 0, {'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                  ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x80, 0x3E, 0,   0,   0x00, 0x7D,
                  0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0}},
      {44100, 0x01020304, {'R', 'I', 'F',  'F',  0x28, 0x03, 0x02, 0x01, 'W',  'A',  'V',
                           'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,    1,    0,
                           1,   0,   0x44, 0xAC, 0,    0,    0x88, 0x58, 0x01, 0,    2,
                           0,   16,  0,    'd',  'a',  't',  'a',  0x04, 0x03, 0x02, 0x01}},
      {16000,
       static_cast<std::uint32_t>(kMaxWavDataBytes),
       {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A',  'V',  'E',  'f',  'm',  't',
        ' ', 16,  0,   0,   0,    1,    0,    1,    0,   0x80, 0x3E, 0,    0,    0x00, 0x7D,
        0,   0,   2,   0,   16,   0,    'd',  'a',  't', 'a',  0xDB, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_bytes);
    const auto header = mono_pcm16_wav_header(c.rate, c.data_bytes);
    EXPECT_EQ(std::vector<unsigned char>(header.begin(), header.end()), c.bytes);
  }
}

TEST(WavHeader, SamplesAreLittleEndianTwosComplement) {
  const std::int16_t samples[] = {0, 1, -1, 0x1234, -32768, 32767};
  // The six samples need 12 bytes and the buffer has 24, so the second half must still be 0xAA
  // afterwards.
  std::vector<unsigned char> bytes(sizeof samples * 2, 0xAA);  // room to see overruns
  encode_pcm16_le(samples, bytes.data());
  EXPECT_EQ(bytes, (std::vector<unsigned char>{0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12,
                                               0x00, 0x80, 0xFF, 0x7F, 0xAA, 0xAA, 0xAA, 0xAA,
                                               0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
}

}  // namespace
}  // namespace mirvo
