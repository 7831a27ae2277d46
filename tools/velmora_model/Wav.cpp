/*
 * Reads RIFF WAVE files into per-channel float vectors and writes them back as 32-bit float WAV.
 * readWav walks the chunks, validates the fmt chunk with parseFormat, then decodes each
 * interleaved sample with decodeSample; all multibyte fields go through the little-endian helpers,
 * so results do not depend on the host's byte order. writeWav builds the whole file in a string,
 * with a fmt, fact and data chunk, before writing it in one call. Every failure throws
 * std::runtime_error with the path in front.
 */
#include "Wav.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace velmora::model_tool
{
namespace
{
constexpr uint16_t formatPcm = 1;
constexpr uint16_t formatFloat = 3;
constexpr uint16_t formatExtensible = 0xfffe;
// More channels than any audio file needs; a larger count is a corrupt header.
constexpr uint16_t maxChannels = 256;

// Assembles 4 little-endian bytes, least significant first.
uint32_t readU32 (const unsigned char* p)
{
    return uint32_t (p[0]) | uint32_t (p[1]) << 8 | uint32_t (p[2]) << 16 | uint32_t (p[3]) << 24;
}

uint16_t readU16 (const unsigned char* p)
{
    return uint16_t (p[0] | p[1] << 8);
}

// Appends v as 4 little-endian bytes.
void putU32 (std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back (char ((v >> (8 * i)) & 0xff));
}

void putU16 (std::string& out, uint16_t v)
{
    out.push_back (char (v & 0xff));
    out.push_back (char (v >> 8));
}

[[noreturn]] void fail (const std::string& path, const std::string& what)
{
    throw std::runtime_error (path + ": " + what);
}

struct Format
{
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    uint16_t blockAlign = 0;
};

// Field offsets in the fmt body: tag 0, channels 2, rate 4, block align 12, bits 14.
Format parseFormat (const std::string& path, const unsigned char* p, uint32_t size)
{
    if (size < 16)
        fail (path, "fmt chunk too short");
    Format f;
    f.tag = readU16 (p);
    f.channels = readU16 (p + 2);
    f.rate = readU32 (p + 4);
    f.blockAlign = readU16 (p + 12);
    f.bits = readU16 (p + 14);
    if (f.tag == formatExtensible)
    {
        if (size < 40)
            fail (path, "extensible fmt chunk too short");
        // The sub-format GUID starts with the plain format tag.
        f.tag = readU16 (p + 24);
    }
    if (f.tag != formatPcm && f.tag != formatFloat)
        fail (path, "only integer PCM and float WAV files are read");
    if (f.channels == 0 || f.channels > maxChannels)
        fail (path, "unsupported channel count " + std::to_string (f.channels));
    if (f.rate == 0)
        fail (path, "sample rate 0");
    const bool bitsOk = f.tag == formatPcm ? (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32)
                                           : (f.bits == 32 || f.bits == 64);
    if (! bitsOk)
        fail (path, "unsupported sample size of " + std::to_string (f.bits) + " bits");
    // Requires whole-byte samples packed together, e.g. 24-bit stereo needs a block align of 6;
    // this also makes it nonzero for the frame division in readWav.
    if (f.blockAlign != f.channels * (f.bits / 8))
        fail (path, "inconsistent block alignment");
    return f;
}

float decodeSample (const Format& f, const unsigned char* p)
{
    if (f.tag == formatFloat)
    {
        if (f.bits == 32)
        {
            float v;
            const uint32_t u = readU32 (p);
            std::memcpy (&v, &u, 4);
            return v;
        }
        // Joins two little-endian halves into the 64-bit pattern of a double.
        const uint64_t u = uint64_t (readU32 (p)) | uint64_t (readU32 (p + 4)) << 32;
        double v;
        std::memcpy (&v, &u, 8);
        return float (v);
    }
    switch (f.bits)
    {
        // 8-bit PCM is unsigned around 128: byte 0 gives -1.0 and byte 255 gives 127/128.
        case 8: return float (int (p[0]) - 128) / 128.0f;
        case 16: return float (int16_t (readU16 (p))) / 32768.0f;
        case 24:
        {
            // Puts the 3 bytes in the top of 32 bits, then the arithmetic shift right by 8
            // sign-extends, e.g. ff ff ff gives -1 and so -1/8388608.
            const int32_t v = int32_t (uint32_t (p[0]) << 8 | uint32_t (p[1]) << 16 | uint32_t (p[2]) << 24) >> 8;
            return float (v) / 8388608.0f;
        }
        default: return float (double (int32_t (readU32 (p))) / 2147483648.0);
    }
}
} // namespace

WavAudio readWav (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        fail (path, "cannot open");
    const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        fail (path, "not a RIFF WAVE file");

    Format format;
    bool haveFormat = false;
    const unsigned char* data = nullptr;
    size_t dataSize = 0;
    size_t pos = 12;
    // Each chunk is an 8-byte header of id and size followed by its body; unknown chunks are
    // skipped.
    while (pos + 8 <= bytes.size())
    {
        const unsigned char* header = bytes.data() + pos;
        const uint32_t size = readU32 (header + 4);
        const size_t available = bytes.size() - (pos + 8);
        if (std::memcmp (header, "fmt ", 4) == 0)
        {
            if (size > available)
                fail (path, "truncated fmt chunk");
            format = parseFormat (path, header + 8, size);
            haveFormat = true;
        }
        else if (std::memcmp (header, "data", 4) == 0)
        {
            // A data chunk cut short (or with a streaming size) keeps what is there.
            data = header + 8;
            dataSize = std::min<size_t> (size, available);
        }
        // A size past the end leaves no place for the next chunk to start, so the walk stops.
        if (size > available)
            break;
        // Chunk bodies of odd size are followed by a pad byte, e.g. a 7-byte chunk advances the
        // position by 16.
        pos += 8 + size_t (size) + (size & 1u);
    }
    if (! haveFormat)
        fail (path, "no fmt chunk");
    if (data == nullptr)
        fail (path, "no data chunk");

    // A trailing partial frame is dropped.
    const size_t frames = dataSize / format.blockAlign;
    const size_t bytesPerSample = format.bits / 8u;
    WavAudio audio;
    audio.sampleRate = format.rate;
    audio.channels.assign (format.channels, std::vector<float> (frames));
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < format.channels; ++c)
            audio.channels[c][i] = decodeSample (format, data + i * format.blockAlign + c * bytesPerSample);
    return audio;
}

void writeWav (const std::string& path, const WavAudio& audio)
{
    const size_t channels = audio.channels.size();
    const size_t frames = channels == 0 ? 0 : audio.channels.front().size();
    if (channels == 0 || channels > maxChannels)
        fail (path, "cannot write " + std::to_string (channels) + " channels");
    const uint64_t dataBytes = uint64_t (frames) * channels * 4;
    // Keeps the RIFF size, which adds 50 header bytes to the data, inside 32 bits.
    if (dataBytes > std::numeric_limits<uint32_t>::max() - 64)
        fail (path, "too long for a WAV file");
    if (! (audio.sampleRate >= 1.0 && audio.sampleRate <= std::numeric_limits<uint32_t>::max()))
        fail (path, "cannot write a sample rate of " + std::to_string (audio.sampleRate));

    const auto rate = uint32_t (std::lround (audio.sampleRate));
    std::string out;
    out.reserve (size_t (dataBytes) + 64);
    out += "RIFF";
    // Counts everything after the RIFF size field: "WAVE" 4, fmt header and body 8 + 18, fact
    // chunk 8 + 4, data header 8, then the samples.
    putU32 (out, uint32_t (4 + 8 + 18 + 8 + 4 + 8 + dataBytes));
    out += "WAVE";
    out += "fmt ";
    putU32 (out, 18);
    putU16 (out, formatFloat);
    putU16 (out, uint16_t (channels));
    putU32 (out, rate);
    // The byte rate, e.g. 48000 Hz stereo gives 48000 × 2 × 4 = 384000.
    putU32 (out, uint32_t (rate * channels * 4));
    putU16 (out, uint16_t (channels * 4));
    putU16 (out, 32);
    // An extension size of 0 fills out the 18-byte fmt body.
    putU16 (out, 0);
    // Non-PCM files carry the frame count in a fact chunk.
    out += "fact";
    putU32 (out, 4);
    putU32 (out, uint32_t (frames));
    out += "data";
    putU32 (out, uint32_t (dataBytes));
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels; ++c)
        {
            uint32_t u;
            // Copies the float's bit pattern so putU32 stores it little-endian, whatever the
            // host's byte order.
            std::memcpy (&u, &audio.channels[c][i], 4);
            putU32 (out, u);
        }

    // trunc replaces any existing file; the write and the flush are both checked.
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    if (! file.write (out.data(), std::streamsize (out.size())) || ! file.flush())
        fail (path, "cannot write");
}
} // namespace velmora::model_tool
