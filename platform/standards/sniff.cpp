/*
 * Finds a media type for a byte buffer by trying each entry of a fixed table of signature
 * predicates and returning the type of the first one that matches. Most predicates compare literal
 * bytes at fixed offsets through has_at, which returns false for short buffers. Some walk a little
 * structure: ISO ftyp brands, zip local headers, the first directory sector of an OLE compound
 * file, the EBML header, and zstd skippable frames. The little- and big-endian readers have no
 * bounds checks of their own, so those walkers check lengths before each read.
 */
#include "platform/standards/sniff.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

// Signatures are tried in a fixed order and the first match wins, so the
// order is part of the behaviour: executables before containers that share
// their magic, specific zip-based formats before plain zip, the loose text
// tests last.
namespace platform {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Returns false whenever the buffer ends before the signature does, so matchers may probe any
// offset of a short buffer. Signatures written as "sv" literals keep their embedded NUL bytes, so
// "\0asm..." is compared from its leading zero.
bool has_at(Bytes b, std::size_t offset, std::string_view sig) {
    if (b.size() < offset + sig.size()) return false;
    for (std::size_t i = 0; i < sig.size(); ++i)
        if (b[offset + i] != static_cast<std::uint8_t>(sig[i])) return false;
    return true;
}

bool starts(Bytes b, std::string_view sig) { return has_at(b, 0, sig); }

// Has no bounds check: the caller must know that at + 1 lies inside the buffer. For example, bytes
// 0x34 0x12 give 0x1234.
std::uint16_t le16(Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Has no bounds check: bytes at through at + 3 must exist. For example, bytes 01 00 00 00 give 1.
std::uint32_t le32(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Big-endian, the byte order of ISO box sizes. For example, 00 00 00 18 gives 24. The caller must
// ensure that four bytes are present.
std::uint32_t be32(Bytes b, std::size_t at) {
    return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
           (static_cast<std::uint32_t>(b[at + 2]) << 8) | static_cast<std::uint32_t>(b[at + 3]);
}

using namespace std::string_view_literals;

// ---- ISO base media (ftyp box) -------------------------------------------------

bool is_ftyp(Bytes b) { return has_at(b, 4, "ftyp"); }

// Returns the four bytes at offsets 8 to 11, after "ftyp". The empty view returned for a non-ftyp
// or short buffer compares unequal to every brand name.
std::string_view major_brand(Bytes b) {
    if (!is_ftyp(b) || b.size() < 12) return {};
    return {reinterpret_cast<const char*>(b.data() + 8), 4};
}

// Every brand of the ftyp box (major and compatible) that lies in the buffer.
template <class Pred>
bool any_brand(Bytes b, Pred pred) {
    // The 12-byte minimum covers the major brand and makes the be32 read at 0 in-bounds.
    if (!is_ftyp(b) || b.size() < 12) return false;
    if (pred(major_brand(b))) return true;
    // The box size in the header bounds the brand list, and it is clipped to the buffer so only
    // bytes that are present get read. Compatible brands start at 16, after the minor version at
    // 12. For example, a box size of 24 yields brands at 16 and at 20.
    const std::size_t box_end = std::min<std::size_t>(be32(b, 0), b.size());
    for (std::size_t at = 16; at + 4 <= box_end; at += 4)
        if (pred(std::string_view(reinterpret_cast<const char*>(b.data() + at), 4))) return true;
    return false;
}

bool is_heif_brand(std::string_view brand) {
    return brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx" || brand == "heim" ||
           brand == "heis";
}
bool is_avif_brand(std::string_view brand) { return brand == "avif" || brand == "avis"; }

// ---- zip-based containers -------------------------------------------------------

bool is_zip_local_header(Bytes b, std::size_t at) { return has_at(b, at, "PK\x03\x04"sv); }

// A zip whose first member is the stored "mimetype" file naming `mime`, the
// way EPUB, OpenDocument and OpenRaster files begin.
bool zip_with_mimetype(Bytes b, std::string_view mime) {
    // The local header is 30 bytes, so the first name starts at 30, and after the eight bytes of
    // "mimetype" the stored contents start at 38. These offsets hold only when the first member
    // has no extra field.
    return is_zip_local_header(b, 0) && has_at(b, 30, "mimetype") && has_at(b, 38, mime);
}

enum class OfficeKind { none, docx, xlsx, pptx };

// Walks the local headers of a zip and names the Office Open XML document
// kind from the first member that lives in a kind's own folder.
OfficeKind office_open_xml_kind(Bytes b) {
    // At most 64 headers are read. A kind folder that first appears after that gives none.
    constexpr std::size_t max_members = 64;
    std::size_t at = 0;
    // The signature test runs first and already fails when fewer than 4 bytes remain. The 30-byte
    // test then lets the unchecked reads below reach offset at + 29.
    for (std::size_t n = 0; n < max_members && is_zip_local_header(b, at) && at + 30 <= b.size(); ++n) {
        // The fields are the flags at offset 6, the compressed size at 18, the name length at 26
        // and the extra length at 28, all relative to the header.
        const std::uint16_t flags = le16(b, at + 6);
        const std::uint32_t compressed = le32(b, at + 18);
        const std::uint16_t name_len = le16(b, at + 26);
        const std::uint16_t extra_len = le16(b, at + 28);
        const std::size_t name_at = at + 30;
        // A name running past the buffer stops the walk instead of being read.
        if (name_at + name_len > b.size()) break;
        const std::string_view name(reinterpret_cast<const char*>(b.data() + name_at), name_len);
        // Only the folder prefix matters, and members are checked in order. For example,
        // "[Content_Types].xml" first and then "word/document.xml" gives docx on the second
        // header.
        if (name.starts_with("word/")) return OfficeKind::docx;
        if (name.starts_with("xl/")) return OfficeKind::xlsx;
        if (name.starts_with("ppt/")) return OfficeKind::pptx;
        // A size deferred to a data descriptor cannot be skipped reliably.
        if ((flags & 0x08) != 0 && compressed == 0) break;
        // The next header follows the name, the extra field and the compressed data. For example,
        // at 0 with a 19-byte name, no extra field and 300 compressed bytes, the next header is at
        // 349.
        at = name_at + name_len + extra_len + compressed;
    }
    return OfficeKind::none;
}

// Each of these three re-walks the zip from the start, and the table calls them one after another.
bool is_docx(Bytes b) { return office_open_xml_kind(b) == OfficeKind::docx; }
bool is_xlsx(Bytes b) { return office_open_xml_kind(b) == OfficeKind::xlsx; }
bool is_pptx(Bytes b) { return office_open_xml_kind(b) == OfficeKind::pptx; }

// ---- OLE compound files (legacy Office, MSI) ---------------------------------------

enum class OleKind { none, doc, xls, ppt, msi };

// These arrays are compared with the 16 bytes at 0x50 of the root directory entry in ole_kind.
constexpr std::array<std::uint8_t, 16> clsid_word = {0x06, 0x09, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::array<std::uint8_t, 16> clsid_excel = {0x20, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::array<std::uint8_t, 16> clsid_excel5 = {0x10, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                       0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::array<std::uint8_t, 16> clsid_powerpoint = {0x10, 0x8D, 0x81, 0x64, 0x9B, 0x4F, 0xCF, 0x11,
                                                           0x86, 0xEA, 0x00, 0xAA, 0x00, 0xB9, 0x29, 0xE8};
constexpr std::array<std::uint8_t, 16> clsid_msi = {0x84, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

bool entry_named(Bytes entry, std::string_view name) {
    // Directory entry names are UTF-16LE with a byte length (terminator included) at 0x40.
    const std::uint16_t length = le16(entry, 0x40);
    // The length counts UTF-16 units plus the terminator, so "Workbook" (8 characters) needs 18.
    // Each character must equal the low byte, with a zero high byte.
    if (length != (name.size() + 1) * 2) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (entry[i * 2] != static_cast<std::uint8_t>(name[i]) || entry[i * 2 + 1] != 0) return false;
    return true;
}

// Reads the first directory sector: the root entry's class id names the
// application, else the well-known stream names do.
OleKind ole_kind(Bytes b) {
    // At least 0x34 bytes are needed so that the header fields at 0x1E and 0x30 to 0x33 can be
    // read with the unchecked readers.
    if (!starts(b, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv) || b.size() < 0x34) return OleKind::none;
    const std::uint16_t sector_shift = le16(b, 0x1E);
    // Shifts 7 to 16 allow sectors of 128 to 65536 bytes. Anything else is rejected before the
    // shift is used.
    if (sector_shift < 7 || sector_shift > 16) return OleKind::none;
    const std::size_t sector_size = std::size_t{1} << sector_shift;
    const std::uint64_t dir_sector = le32(b, 0x30);
    // Sector N begins at (N + 1) * sector_size. For example, a shift of 9 with directory sector 1
    // places the root entry at 1024. The 64-bit arithmetic keeps the largest sector number and
    // size from wrapping before the bounds check.
    const std::uint64_t dir_at = (dir_sector + 1) * sector_size;
    // The whole 128-byte root entry must lie in the buffer before the class id at 0x50 is
    // compared.
    if (dir_at + 128 > b.size()) return OleKind::none;

    const Bytes root = b.subspan(static_cast<std::size_t>(dir_at), 128);
    const auto clsid_is = [&](const std::array<std::uint8_t, 16>& id) {
        return std::equal(id.begin(), id.end(), root.begin() + 0x50);
    };
    // The class id decides first, in this order. The stream names are only consulted when no id
    // matches.
    if (clsid_is(clsid_msi)) return OleKind::msi;
    if (clsid_is(clsid_word)) return OleKind::doc;
    if (clsid_is(clsid_excel) || clsid_is(clsid_excel5)) return OleKind::xls;
    if (clsid_is(clsid_powerpoint)) return OleKind::ppt;

    // Only the first directory sector is scanned, clipped to the buffer. A 512-byte sector holds
    // four 128-byte entries, the root included.
    const std::size_t dir_end = std::min<std::size_t>(static_cast<std::size_t>(dir_at) + sector_size, b.size());
    for (std::size_t at = static_cast<std::size_t>(dir_at); at + 128 <= dir_end; at += 128) {
        const Bytes entry = b.subspan(at, 128);
        if (entry_named(entry, "WordDocument")) return OleKind::doc;
        if (entry_named(entry, "Workbook") || entry_named(entry, "Book")) return OleKind::xls;
        if (entry_named(entry, "PowerPoint Document")) return OleKind::ppt;
    }
    return OleKind::none;
}

// ---- Matroska / WebM ------------------------------------------------------------------

// The EBML header's DocType element (id 0x4282) names the flavour; the element
// may sit behind others and its size is a variable-length integer.
bool ebml_doc_type_is(Bytes b, std::string_view doc_type) {
    if (!starts(b, "\x1A\x45\xDF\xA3"sv)) return false;
    // The search stops at 4096 bytes, so a DocType placed later is not found.
    const std::size_t limit = std::min<std::size_t>(b.size(), 4096);
    // Every byte pair is examined, since the other header elements are not parsed. Any 0x42 0x82
    // pair, even inside another element's data, is taken as DocType.
    for (std::size_t at = 4; at + 3 <= limit; ++at) {
        if (b[at] != 0x42 || b[at + 1] != 0x82) continue;
        const std::uint8_t first = b[at + 2];
        // A zero first byte has no marker bit, so no width could be found for it.
        if (first == 0) continue;
        std::size_t width = 1;
        while ((first & (0x80 >> (width - 1))) == 0) ++width;
        if (at + 2 + width > limit) continue;
        // Removes the marker bit. For example, with "\x42\x82\x84webm", 0x84 & 0x7F gives size 4,
        // and the value starts right after the size byte.
        std::uint64_t size = first & (0xFF >> width);
        for (std::size_t i = 1; i < width; ++i) size = (size << 8) | b[at + 2 + i];
        const std::size_t value_at = at + 2 + width;
        // The value need only begin with doc_type and be at least as long as it.
        if (size >= doc_type.size() && has_at(b, value_at, doc_type)) return true;
    }
    return false;
}

// ---- The individual matchers -------------------------------------------------------------

bool is_wasm(Bytes b) { return starts(b, "\0asm\x01\0\0\0"sv); }
// Besides the magic, more than 52 bytes are required.
bool is_elf(Bytes b) { return b.size() > 52 && starts(b, "\x7F" "ELF"sv); }
bool is_exe(Bytes b) { return starts(b, "MZ"); }
bool is_java_class(Bytes b) {
    // Fat Mach-O shares the magic; a class file's major version is at least 45,
    // a fat binary's architecture count is small.
    return b.size() >= 8 && starts(b, "\xCA\xFE\xBA\xBE"sv) && ((b[6] << 8) | b[7]) >= 45;
}
bool is_llvm_bitcode(Bytes b) { return starts(b, "BC\xC0\xDE"sv) || starts(b, "\xDE\xC0\x17\x0B"sv); }
bool is_mach(Bytes b) {
    return starts(b, "\xFE\xED\xFA\xCE"sv) || starts(b, "\xFE\xED\xFA\xCF"sv) || starts(b, "\xCE\xFA\xED\xFE"sv) ||
           starts(b, "\xCF\xFA\xED\xFE"sv) || starts(b, "\xCA\xFE\xBA\xBE"sv);
}
// Besides the magic, more than 36 bytes are required.
bool is_dex(Bytes b) { return b.size() > 36 && starts(b, "dex\n"); }
// The "dey" header must be followed by a "dex" signature at offset 40.
bool is_dey(Bytes b) { return starts(b, "dey\n") && has_at(b, 40, "dex\n"); }
bool is_der(Bytes b) { return starts(b, "\x30\x82"sv); }
bool is_coff(Bytes b) {
    // Machine field of an object file: i386, x86-64, Itanium.
    return starts(b, "\x4C\x01"sv) || starts(b, "\x64\x86"sv) || starts(b, "\x00\x02"sv);
}
bool is_pem(Bytes b) { return starts(b, "-----BEGIN "); }
// The byte after the seven-byte magic must be 2 or 3.
bool is_qcow2(Bytes b) { return starts(b, "QFI\xFB\0\0\0"sv) && b.size() > 7 && (b[7] == 2 || b[7] == 3); }

bool is_epub(Bytes b) { return zip_with_mimetype(b, "application/epub+zip"); }
// Checks only offset 60. The start of the buffer is not examined.
bool is_mobi(Bytes b) { return has_at(b, 60, "BOOKMOBI"); }

bool is_jpeg(Bytes b) { return starts(b, "\xFF\xD8\xFF"sv); }
bool is_jpeg2000(Bytes b) { return starts(b, "\0\0\0\x0C" "jP  \r\n\x87\n"sv); }
bool is_png(Bytes b) { return starts(b, "\x89PNG"sv); }
bool is_gif(Bytes b) { return starts(b, "GIF"); }
bool is_webp(Bytes b) { return starts(b, "RIFF") && has_at(b, 8, "WEBP"); }
bool is_tiff_header(Bytes b) { return starts(b, "II*\0"sv) || starts(b, "MM\0*"sv); }
// A CR2 is a TIFF header with "CR" at offset 8, so the table lists it before plain TIFF, which
// would otherwise claim it.
bool is_cr2(Bytes b) { return is_tiff_header(b) && has_at(b, 8, "CR"); }
bool is_tiff(Bytes b) { return is_tiff_header(b); }
bool is_bmp(Bytes b) { return starts(b, "BM"); }
bool is_jxr(Bytes b) { return starts(b, "II\xBC"sv); }
bool is_psd(Bytes b) { return starts(b, "8BPS"); }
bool is_ico(Bytes b) { return starts(b, "\0\0\x01\0"sv); }
bool is_heif(Bytes b) {
    const std::string_view major = major_brand(b);
    if (is_heif_brand(major)) return true;
    // For the generic brands the compatible brands decide. Any AVIF brand makes the file AVIF even
    // when HEIF brands are present. For example, major mif1 with compatible heic and avif fails
    // here and then matches is_avif.
    return (major == "mif1" || major == "msf1") && any_brand(b, is_heif_brand) && !any_brand(b, is_avif_brand);
}
bool is_avif(Bytes b) {
    const std::string_view major = major_brand(b);
    return is_avif_brand(major) || ((major == "mif1" || major == "msf1") && any_brand(b, is_avif_brand));
}
bool is_jxl(Bytes b) { return starts(b, "\xFF\x0A"sv) || starts(b, "\0\0\0\x0C" "JXL \r\n\x87\n"sv); }
bool is_openraster(Bytes b) { return zip_with_mimetype(b, "image/openraster"); }
bool is_djvu(Bytes b) {
    return starts(b, "AT&TFORM") &&
           (has_at(b, 12, "DJVU") || has_at(b, 12, "DJVM") || has_at(b, 12, "DJVI") || has_at(b, 12, "THUM"));
}
bool is_dwg(Bytes b) {
    return starts(b, "AC10") && b.size() > 5 && b[4] >= '0' && b[4] <= '9' && b[5] >= '0' && b[5] <= '9';
}

bool is_mp4(Bytes b) {
    // Only the major brand is compared. Compatible brands are not consulted.
    static constexpr std::array brands = {"avc1"sv, "dash"sv, "iso2"sv, "iso3"sv, "iso4"sv, "iso5"sv, "iso6"sv,
                                          "isom"sv, "mmp4"sv, "mp41"sv, "mp42"sv, "mp4v"sv, "mp71"sv, "MSNV"sv,
                                          "NDAS"sv, "NDSC"sv, "NDSH"sv, "NDSM"sv, "NDSP"sv, "NDSS"sv, "NDXC"sv,
                                          "NDXH"sv, "NDXM"sv, "NDXP"sv, "NDXS"sv, "F4V "sv, "F4P "sv};
    const std::string_view major = major_brand(b);
    return !major.empty() && std::find(brands.begin(), brands.end(), major) != brands.end();
}
bool is_m4v(Bytes b) { return major_brand(b) == "M4V "; }
bool is_mkv(Bytes b) { return ebml_doc_type_is(b, "matroska"); }
bool is_webm(Bytes b) { return ebml_doc_type_is(b, "webm"); }
// Besides the "qt  " brand, a file whose first box type is moov, mdat, wide or free counts as
// QuickTime, whatever follows.
bool is_mov(Bytes b) {
    return major_brand(b) == "qt  " || has_at(b, 4, "moov") || has_at(b, 4, "mdat") || has_at(b, 4, "wide") ||
           has_at(b, 4, "free");
}
bool is_avi(Bytes b) { return starts(b, "RIFF") && has_at(b, 8, "AVI "); }
bool is_wmv(Bytes b) { return starts(b, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9"sv); }
// After the 00 00 01 prefix, the fourth byte must lie in 0xB0 to 0xBF.
bool is_mpeg(Bytes b) { return starts(b, "\0\0\x01"sv) && b.size() > 3 && b[3] >= 0xB0 && b[3] <= 0xBF; }
bool is_flv(Bytes b) { return starts(b, "FLV\x01"sv); }

bool is_midi(Bytes b) { return starts(b, "MThd"); }
bool is_mp3(Bytes b) { return starts(b, "ID3") || starts(b, "\xFF\xFB"sv); }
// Accepts "M4A " either as the ftyp major brand or as the very first four bytes.
bool is_m4a(Bytes b) { return major_brand(b) == "M4A " || starts(b, "M4A "); }
bool is_ogg(Bytes b) { return starts(b, "OggS"); }
// Refines is_ogg by requiring "OpusHead" at offset 28.
bool is_ogg_opus(Bytes b) { return is_ogg(b) && has_at(b, 28, "OpusHead"); }
bool is_flac(Bytes b) { return starts(b, "fLaC"); }
bool is_wav(Bytes b) { return starts(b, "RIFF") && has_at(b, 8, "WAVE"); }
bool is_amr(Bytes b) { return starts(b, "#!AMR\n"); }
bool is_aac(Bytes b) { return starts(b, "\xFF\xF1"sv) || starts(b, "\xFF\xF9"sv); }
bool is_aiff(Bytes b) { return starts(b, "FORM") && has_at(b, 8, "AIFF"); }
bool is_dsf(Bytes b) { return starts(b, "DSD "); }

// The sfnt flavour is expected right after the four-byte WOFF signature.
bool sfnt_flavour_at(Bytes b, std::size_t at) { return has_at(b, at, "\0\x01\0\0"sv) || has_at(b, at, "OTTO"); }
bool is_woff(Bytes b) { return starts(b, "wOFF") && sfnt_flavour_at(b, 4); }
bool is_woff2(Bytes b) { return starts(b, "wOF2") && sfnt_flavour_at(b, 4); }
bool is_ttf(Bytes b) { return starts(b, "\0\x01\0\0\0"sv); }
bool is_otf(Bytes b) { return starts(b, "OTTO\0"sv); }

// Each of these re-parses the OLE header and directory independently.
bool is_doc(Bytes b) { return ole_kind(b) == OleKind::doc; }
bool is_xls(Bytes b) { return ole_kind(b) == OleKind::xls; }
bool is_ppt(Bytes b) { return ole_kind(b) == OleKind::ppt; }
bool is_msi(Bytes b) { return ole_kind(b) == OleKind::msi; }
bool is_odt(Bytes b) { return zip_with_mimetype(b, "application/vnd.oasis.opendocument.text"); }
bool is_ods(Bytes b) { return zip_with_mimetype(b, "application/vnd.oasis.opendocument.spreadsheet"); }
bool is_odp(Bytes b) { return zip_with_mimetype(b, "application/vnd.oasis.opendocument.presentation"); }

// Several "PK" prefixes are accepted, so zips that do not open with a member still match.
// Zip-based formats above must come first in the table because this catches them all.
bool is_zip(Bytes b) {
    return starts(b, "PK\x03\x04"sv) || starts(b, "PK\x05\x06"sv) || starts(b, "PK\x07\x08"sv) ||
           starts(b, "PK00PK\x03\x04"sv);
}
// Only offset 257 is checked. The 257 bytes before it are not examined.
bool is_tar(Bytes b) { return has_at(b, 257, "ustar"); }
bool is_par2(Bytes b) { return starts(b, "PAR2\0PKT"sv); }
bool is_rar(Bytes b) { return starts(b, "Rar!\x1A\x07"sv) && b.size() > 6 && (b[6] == 0 || b[6] == 1); }
bool is_gz(Bytes b) { return starts(b, "\x1F\x8B\x08"sv); }
bool is_bz2(Bytes b) { return starts(b, "BZh"); }
bool is_7z(Bytes b) { return starts(b, "7z\xBC\xAF\x27\x1C"sv); }
bool is_xz(Bytes b) { return starts(b, "\xFD" "7zXZ\0"sv); }
bool is_pdf(Bytes b) { return starts(b, "%PDF"); }
// The first byte must be F, C or Z, followed by "WS".
bool is_swf(Bytes b) { return (starts(b, "F") || starts(b, "C") || starts(b, "Z")) && has_at(b, 1, "WS"); }
bool is_rtf(Bytes b) { return starts(b, "{\\rtf"); }
// Needs "LP" at offset 34 and one of three byte triples at offset 8.
bool is_eot(Bytes b) {
    return has_at(b, 34, "LP") &&
           (has_at(b, 8, "\x02\0\x01"sv) || has_at(b, 8, "\x01\0\0"sv) || has_at(b, 8, "\x02\0\x02"sv));
}
bool is_ps(Bytes b) { return starts(b, "%!"); }
bool is_sqlite(Bytes b) { return starts(b, "SQLite format 3\0"sv); }
bool is_nes(Bytes b) { return starts(b, "NES\x1A"sv); }
bool is_crx(Bytes b) { return starts(b, "Cr24"); }
bool is_cab(Bytes b) { return starts(b, "MSCF") || starts(b, "ISc("); }
// Extends the ar signature, so the table puts it before is_ar, which would otherwise claim it.
bool is_deb(Bytes b) { return starts(b, "!<arch>\ndebian-binary"); }
bool is_ar(Bytes b) { return starts(b, "!<arch>\n"); }
bool is_z(Bytes b) { return starts(b, "\x1F\xA0"sv) || starts(b, "\x1F\x9D"sv); }
bool is_lz(Bytes b) { return starts(b, "LZIP"); }
bool is_rpm(Bytes b) { return b.size() > 96 && starts(b, "\xED\xAB\xEE\xDB"sv); }
bool is_dcm(Bytes b) { return has_at(b, 128, "DICM"); }
bool is_zst(Bytes b) {
    if (starts(b, "\x28\xB5\x2F\xFD"sv)) return true;
    // Skippable frames (magic 0x184D2A50..5F) may come before the first real frame.
    std::size_t at = 0;
    // At most 16 skippable frames are stepped over, and each needs its 8-byte header in the
    // buffer.
    for (int frames = 0; frames < 16 && at + 8 <= b.size(); ++frames) {
        const std::uint32_t magic = le32(b, at);
        // Any other value at a frame boundary ends the search with false.
        if ((magic & 0xFFFFFFF0u) != 0x184D2A50u) return false;
        // The frame length is little-endian at + 4. For example, a frame at 0 with length 4 puts
        // the next frame at 12, where the real zstd magic is then tested.
        at += 8 + std::size_t{le32(b, at + 4)};
        if (has_at(b, at, "\x28\xB5\x2F\xFD"sv)) return true;
    }
    return false;
}
bool is_lz4(Bytes b) { return starts(b, "\x04\x22\x4D\x18"sv); }
bool is_cpio(Bytes b) {
    return starts(b, "070707") || starts(b, "070701") || starts(b, "070702") || starts(b, "\xC7\x71"sv) ||
           starts(b, "\x71\xC7"sv);
}

// Skips tab, LF, FF, CR and space only, and returns the empty span when the buffer is all
// whitespace.
Bytes skip_leading_whitespace(Bytes b) {
    std::size_t i = 0;
    while (i < b.size() && (b[i] == 0x09 || b[i] == 0x0A || b[i] == 0x0C || b[i] == 0x0D || b[i] == 0x20)) ++i;
    return b.subspan(i);
}

// Only the input is folded to upper case, so sig must already be upper case ASCII.
bool starts_ignoring_ascii_case(Bytes b, std::string_view sig) {
    if (b.size() < sig.size()) return false;
    for (std::size_t i = 0; i < sig.size(); ++i) {
        std::uint8_t c = b[i];
        if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
        if (c != static_cast<std::uint8_t>(sig[i])) return false;
    }
    return true;
}

bool is_html(Bytes b) {
    static constexpr std::array signatures = {"<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv,
                                              "<H1"sv,  "<FONT"sv, "<TABLE"sv, "<A"sv, "<STYLE"sv, "<TITLE"sv,
                                              "<B"sv,   "<BODY"sv, "<BR"sv,    "<P"sv, "<DIV"sv,   "<!--"sv};
    const Bytes text = skip_leading_whitespace(b);
    for (const std::string_view sig : signatures) {
        // One more byte must follow the tag, and it must be a space or '>'. For example, "<p>x"
        // matches "<P", while "<pre>" and "<br/>" match no entry.
        if (text.size() > sig.size() && starts_ignoring_ascii_case(text, sig) &&
            (text[sig.size()] == ' ' || text[sig.size()] == '>'))
            return true;
    }
    return false;
}
// Leading whitespace is allowed, and "<?xml" matches in any case.
bool is_xml(Bytes b) { return starts_ignoring_ascii_case(skip_leading_whitespace(b), "<?XML"); }
bool is_shellscript(Bytes b) { return b.size() > 2 && starts(b, "#!"); }

// Holds a plain function pointer, so the whole table can be constexpr. type always points at a
// string literal.
struct Signature {
    std::string_view type;
    bool (*matches)(Bytes);
};

constexpr std::string_view font_woff = "application/font-woff";
constexpr std::string_view font_sfnt = "application/font-sfnt";
constexpr std::string_view portable_executable = "application/vnd.microsoft.portable-executable";
constexpr std::string_view epub = "application/epub+zip";

// Besides the grouping, some entries must precede others that accept the same bytes: Java class
// before Mach-O, CR2 before TIFF, Opus before Ogg, the Office and OpenDocument zips before plain
// zip, and deb before ar.
constexpr std::array signatures = {
    // Executable and object formats.
    Signature{"application/wasm", is_wasm},
    Signature{"application/x-executable", is_elf},
    Signature{portable_executable, is_exe},
    Signature{portable_executable, is_exe},  // DLLs share the executable's magic
    Signature{"application/java", is_java_class},
    Signature{"application/x-llvm", is_llvm_bitcode},
    Signature{"application/x-mach-binary", is_mach},
    Signature{"application/vnd.android.dex", is_dex},
    Signature{"application/vnd.android.dey", is_dey},
    Signature{"application/x-x509-ca-cert", is_der},
    Signature{"application/x-executable", is_coff},
    Signature{"application/x-x509-ca-cert", is_pem},
    Signature{"application/x-qemu-disk", is_qcow2},
    // E-books.
    Signature{epub, is_epub},
    Signature{"application/x-mobipocket-ebook", is_mobi},
    // Images.
    Signature{"image/jpeg", is_jpeg},
    Signature{"image/jp2", is_jpeg2000},
    Signature{"image/png", is_png},
    Signature{"image/gif", is_gif},
    Signature{"image/webp", is_webp},
    Signature{"image/x-canon-cr2", is_cr2},
    Signature{"image/tiff", is_tiff},
    Signature{"image/bmp", is_bmp},
    Signature{"image/vnd.ms-photo", is_jxr},
    Signature{"image/vnd.adobe.photoshop", is_psd},
    Signature{"image/vnd.microsoft.icon", is_ico},
    Signature{"image/heif", is_heif},
    Signature{"image/avif", is_avif},
    Signature{"image/jxl", is_jxl},
    Signature{"image/openraster", is_openraster},
    Signature{"image/vnd.djvu", is_djvu},
    Signature{"image/vnd.dwg", is_dwg},
    // Video.
    Signature{"video/mp4", is_mp4},
    Signature{"video/x-m4v", is_m4v},
    Signature{"video/x-matroska", is_mkv},
    Signature{"video/webm", is_webm},
    Signature{"video/quicktime", is_mov},
    Signature{"video/x-msvideo", is_avi},
    Signature{"video/x-ms-wmv", is_wmv},
    Signature{"video/mpeg", is_mpeg},
    Signature{"video/x-flv", is_flv},
    // Audio.
    Signature{"audio/midi", is_midi},
    Signature{"audio/mpeg", is_mp3},
    Signature{"audio/m4a", is_m4a},
    Signature{"audio/opus", is_ogg_opus},  // before plain Ogg, which it refines
    Signature{"audio/ogg", is_ogg},
    Signature{"audio/x-flac", is_flac},
    Signature{"audio/x-wav", is_wav},
    Signature{"audio/amr", is_amr},
    Signature{"audio/aac", is_aac},
    Signature{"audio/x-aiff", is_aiff},
    Signature{"audio/x-dsf", is_dsf},
    // Fonts.
    Signature{font_woff, is_woff},
    Signature{font_woff, is_woff2},
    Signature{font_sfnt, is_ttf},
    Signature{font_sfnt, is_otf},
    // Office documents.
    Signature{"application/msword", is_doc},
    Signature{"application/vnd.openxmlformats-officedocument.wordprocessingml.document", is_docx},
    Signature{"application/vnd.ms-excel", is_xls},
    Signature{"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", is_xlsx},
    Signature{"application/vnd.ms-powerpoint", is_ppt},
    Signature{"application/vnd.openxmlformats-officedocument.presentationml.presentation", is_pptx},
    Signature{"application/vnd.oasis.opendocument.text", is_odt},
    Signature{"application/vnd.oasis.opendocument.spreadsheet", is_ods},
    Signature{"application/vnd.oasis.opendocument.presentation", is_odp},
    // Archives.
    Signature{epub, is_epub},
    Signature{"application/zip", is_zip},
    Signature{"application/x-tar", is_tar},
    Signature{"application/x-par2", is_par2},
    Signature{"application/vnd.rar", is_rar},
    Signature{"application/gzip", is_gz},
    Signature{"application/x-bzip2", is_bz2},
    Signature{"application/x-7z-compressed", is_7z},
    Signature{"application/x-xz", is_xz},
    Signature{"application/pdf", is_pdf},
    Signature{"application/x-shockwave-flash", is_swf},
    Signature{"application/rtf", is_rtf},
    Signature{"application/octet-stream", is_eot},
    Signature{"application/postscript", is_ps},
    Signature{"application/vnd.sqlite3", is_sqlite},
    Signature{"application/x-nintendo-nes-rom", is_nes},
    Signature{"application/x-google-chrome-extension", is_crx},
    Signature{"application/vnd.ms-cab-compressed", is_cab},
    Signature{"application/vnd.debian.binary-package", is_deb},
    Signature{"application/x-unix-archive", is_ar},
    Signature{"application/x-compress", is_z},
    Signature{"application/x-lzip", is_lz},
    Signature{"application/x-rpm", is_rpm},
    Signature{"application/dicom", is_dcm},
    Signature{"application/zstd", is_zst},
    Signature{"application/x-lz4", is_lz4},
    Signature{"application/x-ole-storage", is_msi},
    Signature{"application/x-cpio", is_cpio},
    // Text, loosest last.
    Signature{"text/html", is_html},
    Signature{"text/xml", is_xml},
    Signature{"text/x-shellscript", is_shellscript},
};

// Pins the table size, so adding or removing an entry must also update this count.
static_assert(signatures.size() == 96);
static_assert(signatures.front().type == "application/wasm");

}  // namespace

// Returns the type of the first table entry whose predicate accepts body, or nullopt when none
// does, which includes an empty body. The returned view refers to a string literal, so it stays
// valid after body is gone.
std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> body) {
    for (const Signature& signature : signatures)
        if (signature.matches(body)) return signature.type;
    return std::nullopt;
}

}  // namespace platform
