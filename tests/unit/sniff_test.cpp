/*
 * Tests sniff_content_type, which maps the leading bytes of a buffer to a media type, or to
 * nullopt when nothing matches. The helpers build minimal bodies for formats whose type depends on
 * more than a fixed prefix: zip local headers, compound files with a root class id and one stream
 * name, ftyp boxes and EBML headers. The table test checks each body once. The truncation test
 * feeds every proper prefix of multi-part samples, requiring only that each call returns, and then
 * that the full sample is recognised.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/standards/sniff.hpp"

namespace platform {
namespace {

using namespace std::string_literals;

// Copies the string's bytes one for one, embedded NULs included.
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Only pads and never shortens: padded("ab", 4) gives "ab\0\0", while "abcdef" comes back
// unchanged.
std::string padded(std::string s, std::size_t size) {
    s.resize(std::max(size, s.size()), '\0');
    return s;
}

// A zip local file header for a stored member with the given name and content.
std::string zip_member(const std::string& name, const std::string& content) {
    // After the signature and version, every field is zero, leaving the CRC empty; the sizes are
    // appended next.
    std::string h = "PK\x03\x04"s + "\x14\0"s + "\0\0"s + "\0\0"s + "\0\0\0\0"s + "\0\0\0\0"s;
    // Little-endian, low byte first: 300 becomes 2C 01 00 00.
    const auto le32 = [](std::size_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    };
    const auto le16 = [](std::size_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
    };
    // Compressed and uncompressed sizes are both the content length, followed by the name length
    // and a zero extra-field length, so the name and the content follow at once.
    h += le32(content.size()) + le32(content.size()) + le16(name.size()) + le16(0);
    return h + name + content;
}

// A compound file whose first directory sector (sector 0, 512-byte sectors)
// holds a root entry with `clsid` and one stream entry named `stream`.
std::string ole_file(const std::string& clsid, const std::u16string& stream) {
    // Padded to 1024 bytes, so sector 0 (bytes 512 to 1023) exists after the 512-byte header.
    std::string f = padded("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s, 1024);
    // 1 << 9 = 512.
    f[0x1E] = 9;  // sector shift: 512 bytes
    // first directory sector = 0 (already zero)
    std::string root = padded("", 128);
    // The class id sits at offset 0x50 of the root entry. Padding means an empty clsid writes
    // sixteen zero bytes.
    root.replace(0x50, 16, padded(clsid, 16));
    std::string entry = padded("", 128);
    // Only the low byte of each UTF-16 unit is written and the high bytes stay zero, which is
    // enough for the ASCII names used here.
    for (std::size_t i = 0; i < stream.size(); ++i) entry[i * 2] = static_cast<char>(stream[i]);
    // The name length is in bytes and counts the terminator: "Data" gives (4 + 1) * 2 = 10.
    entry[0x40] = static_cast<char>((stream.size() + 1) * 2);
    f.replace(512, 128, root);
    // The root entry is the first entry of sector 0 at 512, and the stream entry is the next one
    // at 512 + 128 = 640.
    f.replace(640, 128, entry);
    return f;
}

const std::string clsid_word = "\x06\x09\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46"s;
const std::string clsid_msi = "\x84\x10\x0C\0\0\0\0\0\xC0\0\0\0\0\0\0\x46"s;

// The box size counts the size field, "ftyp", the major brand, the minor version and the
// compatible brands: with "mif1heic" it is 16 + 8 = 24. Only the low byte is written, so the size
// must stay below 256. "more" lies outside the box.
std::string ftyp(const std::string& major, const std::string& compatible = "") {
    const std::size_t size = 16 + compatible.size();
    std::string box{'\0', '\0', '\0', static_cast<char>(size)};
    return box + "ftyp" + major + "\0\0\0\0"s + compatible + "more";
}

// The DocType length is one byte with its top bit set, so names of up to 127 bytes fit: "webm"
// gives 0x84.
std::string ebml(const std::string& doc_type) {
    return "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01"s + "\x42\x82"s +
           static_cast<char>(0x80 | doc_type.size()) + doc_type;
}

struct Case {
    std::string name;
    std::string body;
    // nullopt means that no signature may match.
    std::optional<std::string_view> type;
};

TEST(Sniff, NamesTheTypeOfTheFirstMatchingSignature) {
    const Case cases[] = {
        // Executables and objects; WebAssembly comes first.
        {"wasm", "\0asm\x01\0\0\0\x01"s, "application/wasm"},
        {"wasm needs its version", "\0asm\x02\0\0\0"s, std::nullopt},
        {"elf", padded("\x7F" "ELF\x02\x01\x01"s, 64), "application/x-executable"},
        {"short elf header", "\x7F" "ELF\x02\x01\x01"s, std::nullopt},
        {"exe", "MZ\x90\0"s, "application/vnd.microsoft.portable-executable"},
        {"java class", "\xCA\xFE\xBA\xBE\0\0\0\x34"s, "application/java"},
        {"fat mach-o shares the class magic", "\xCA\xFE\xBA\xBE\0\0\0\x02"s, "application/x-mach-binary"},
        {"mach-o 64", "\xCF\xFA\xED\xFE\x07\0\0\x01"s, "application/x-mach-binary"},
        {"llvm bitcode", "BC\xC0\xDE\x35\x14"s, "application/x-llvm"},
        {"dex", padded("dex\n035\0"s, 64), "application/vnd.android.dex"},
        {"der", "\x30\x82\x01\x0A"s, "application/x-x509-ca-cert"},
        {"pem", "-----BEGIN CERTIFICATE-----\n", "application/x-x509-ca-cert"},
        // E-books before the archives that contain them.
        {"epub", zip_member("mimetype", "application/epub+zip"), "application/epub+zip"},
        {"mobi", padded("", 60) + "BOOKMOBI", "application/x-mobipocket-ebook"},
        // Images.
        {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
        {"png", "\x89PNG\r\n\x1A\n"s, "image/png"},
        {"gif", "GIF89a", "image/gif"},
        {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
        {"riff wave is not webp", "RIFF\x24\0\0\0WAVEfmt "s, "audio/x-wav"},
        {"tiff", "II*\0\x08\0\0\0"s, "image/tiff"},
        {"canon raw before tiff", "II*\0\x10\0\0\0CR\x02\0"s, "image/x-canon-cr2"},
        {"bmp", "BM\x36\0\0\0", "image/bmp"},
        {"ico", "\0\0\x01\0\x01\0"s, "image/vnd.microsoft.icon"},
        {"heic", ftyp("heic", "mif1heic"), "image/heif"},
        {"avif", ftyp("avif", "mif1avif"), "image/avif"},
        {"mif1 with avif brand", ftyp("mif1", "avifmiaf"), "image/avif"},
        {"jpeg xl codestream", "\xFF\x0A\xFA"s, "image/jxl"},
        {"openraster", zip_member("mimetype", "image/openraster"), "image/openraster"},
        // Video.
        {"mp4", ftyp("isom", "isomiso2mp41"), "video/mp4"},
        {"m4v", ftyp("M4V ", "M4V mp42"), "video/x-m4v"},
        {"quicktime", ftyp("qt  "), "video/quicktime"},
        {"matroska", ebml("matroska"), "video/x-matroska"},
        {"webm", ebml("webm"), "video/webm"},
        {"avi", "RIFF\x24\0\0\0AVI LIST"s, "video/x-msvideo"},
        {"mpeg", "\0\0\x01\xBA\x44"s, "video/mpeg"},
        {"flv", "FLV\x01\x05"s, "video/x-flv"},
        // Audio; Ogg Opus is told apart from plain Ogg.
        {"mp3 id3", "ID3\x04\0"s, "audio/mpeg"},
        {"m4a", ftyp("M4A "), "audio/m4a"},
        {"ogg opus", padded("OggS\0\x02"s, 28) + "OpusHead", "audio/opus"},
        {"ogg vorbis", padded("OggS\0\x02"s, 28) + "\x01vorbis", "audio/ogg"},
        {"flac", "fLaC\0\0\0\x22"s, "audio/x-flac"},
        {"aiff", "FORM\0\0\0\x20" "AIFFCOMM"s, "audio/x-aiff"},
        // Fonts: WOFF and WOFF2 share one type.
        {"woff", "wOFF\0\x01\0\0"s, "application/font-woff"},
        {"woff2", "wOF2\0\x01\0\0"s, "application/font-woff"},
        {"woff2 of cff outlines", "wOF2OTTO"s, "application/font-woff"},
        {"ttf", "\0\x01\0\0\0\x10"s, "application/font-sfnt"},
        {"otf", "OTTO\0\x0A"s, "application/font-sfnt"},
        // Office documents.
        {"docx", zip_member("[Content_Types].xml", "<Types/>") + zip_member("word/document.xml", "<w/>"),
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", zip_member("xl/workbook.xml", "<x/>"),
         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"pptx", zip_member("_rels/.rels", "<r/>") + zip_member("ppt/presentation.xml", "<p/>"),
         "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"odt", zip_member("mimetype", "application/vnd.oasis.opendocument.text"),
         "application/vnd.oasis.opendocument.text"},
        {"doc by class id", ole_file(clsid_word, u"Data"), "application/msword"},
        {"xls by stream name", ole_file("", u"Workbook"), "application/vnd.ms-excel"},
        {"ppt by stream name", ole_file("", u"PowerPoint Document"), "application/vnd.ms-powerpoint"},
        {"msi", ole_file(clsid_msi, u"Data"), "application/x-ole-storage"},
        {"unknown compound file", ole_file("", u"Data"), std::nullopt},
        // Archives.
        {"plain zip", zip_member("readme.txt", "hi"), "application/zip"},
        {"tar", padded("file.txt", 257) + "ustar\0" "00"s, "application/x-tar"},
        {"gzip", "\x1F\x8B\x08\0"s, "application/gzip"},
        {"bzip2", "BZh91AY", "application/x-bzip2"},
        {"7z", "7z\xBC\xAF\x27\x1C\0\x04"s, "application/x-7z-compressed"},
        {"xz", "\xFD" "7zXZ\0\0"s, "application/x-xz"},
        {"pdf", "%PDF-1.7", "application/pdf"},
        {"rtf", "{\\rtf1\\ansi", "application/rtf"},
        {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
        {"sqlite", "SQLite format 3\0"s, "application/vnd.sqlite3"},
        {"deb before ar", "!<arch>\ndebian-binary   ", "application/vnd.debian.binary-package"},
        {"ar", "!<arch>\nfoo.o/          ", "application/x-unix-archive"},
        {"zstd", "\x28\xB5\x2F\xFD\x04\0"s, "application/zstd"},
        {"zstd after a skippable frame", "\x50\x2A\x4D\x18\x02\0\0\0xx\x28\xB5\x2F\xFD"s, "application/zstd"},
        {"lz4", "\x04\x22\x4D\x18\x64"s, "application/x-lz4"},
        {"cpio", "070701000000", "application/x-cpio"},
        {"dicom", padded("", 128) + "DICM", "application/dicom"},
        // Text: HTML after leading white space, any letter case, tag ended by space or ">".
        {"doctype", "<!DOCTYPE html>\n<html>", "text/html"},
        {"lower-case doctype", "<!doctype html>", "text/html"},
        {"white space first", " \t\r\n\x0C<html lang=en>", "text/html"},
        {"paragraph", "<p>text</p>", "text/html"},
        {"comment", "<!-- note -->", "text/html"},
        {"bold", "<b>x</b>", "text/html"},
        {"div", "<DIV class=a>", "text/html"},
        {"tag without terminator", "<html", std::nullopt},
        {"unknown tag", "<bold>", std::nullopt},
        {"tag ended by newline", "<html\n>", std::nullopt},
        {"vertical tab is not white space", "\x0B<html>", std::nullopt},
        {"xml", "  <?xml version=\"1.0\"?><svg/>", "text/xml"},
        {"svg without prolog", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", std::nullopt},
        {"shell script", "#!/bin/sh\necho", "text/x-shellscript"},
        {"bare hashbang", "#!", std::nullopt},
        // Nothing to go on.
        {"javascript", "export const a = 1;", std::nullopt},
        {"css", "body { margin: 0 }", std::nullopt},
        {"json", "{\"a\":1}", std::nullopt},
        {"empty", "", std::nullopt},
        {"one byte", "M", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // bytes() copies into a vector whose size is exactly the body's length, so a match that
        // needs more bytes than were given must fail.
        EXPECT_EQ(sniff_content_type(bytes(c.body)), c.type);
    }
}

TEST(Sniff, TruncatedHeadersNeverReadPastTheBody) {
    // Every prefix of every multi-part signature; run under AddressSanitizer this
    // also proves the matchers stay inside the buffer.
    const std::string samples[] = {
        ole_file(clsid_word, u"WordDocument"),
        zip_member("[Content_Types].xml", "x") + zip_member("word/a.xml", "y"),
        ebml("webm"),
        ftyp("mif1", "avifheic"),
        padded("OggS"s, 28) + "OpusHead",
        "\x50\x2A\x4D\x18\x02\0\0\0xx\x28\xB5\x2F\xFD"s,
    };
    for (const std::string& sample : samples) {
        // n stops below the size, so the empty prefix and every proper prefix are tried, and the
        // full sample is checked once afterwards.
        for (std::size_t n = 0; n < sample.size(); ++n) {
            // Each prefix gets its own allocation ending at its last byte, so any read past the
            // end leaves the buffer.
            const std::vector<std::uint8_t> prefix(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(n));
            (void)sniff_content_type(prefix);
        }
        // The full sample must still match, which shows that the truncated calls were exercising
        // real matchers.
        EXPECT_TRUE(sniff_content_type(bytes(sample)).has_value());
    }
}

}  // namespace
}  // namespace platform
