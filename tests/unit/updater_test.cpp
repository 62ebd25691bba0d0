// The real updater's parts: minisign verification against signatures made by
// Debian's minisign, the release manifest, transport rules, and unpacking and
// installing packages (hostile archives included).
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/updater/http_fetch.hpp"
#include "platform/desktop/updater/minisign.hpp"
#include "platform/desktop/updater/package_install.hpp"
#include "platform/desktop/updater/release_manifest.hpp"
#include "platform/desktop/updater/updater.hpp"
#include "platform/file_descriptor.hpp"
#include "tests/unit/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform::updater;

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file in binary mode, so CRLF and any byte come back unchanged.
    return {std::istreambuf_iterator<char>(in), {}};
}

// Copies each character as one byte, with no terminator, which is the form the verifier and
// unpacker take.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

void run_or_fail(const std::string& command) {
    // The assertion ends only this helper; the failing command is printed with the failure.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Standard base64 with = padding: each three bytes become four characters, a leftover byte becomes
// two characters and "==", and two leftover bytes become three characters and "=".
std::string base64_of_file(const fs::path& file) {
    const std::string text = read_text(file);
    std::string encoded;
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    // Only whole triples pass this loop: for seven bytes it runs at 0 and 3 and leaves i at 6 with
    // one byte for the tail.
    for (; i + 2 < text.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                           static_cast<unsigned char>(text[i + 2]);
        for (int shift : {18, 12, 6, 0}) encoded += alphabet[(v >> shift) & 63];
    }
    if (i < text.size()) {
        // The missing bytes count as zero bits, so the last character drawn from them encodes only
        // what the real bytes gave.
        unsigned v = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
        encoded += alphabet[(v >> 18) & 63];
        encoded += alphabet[(v >> 12) & 63];
        encoded += i + 1 < text.size() ? alphabet[(v >> 6) & 63] : '=';
        encoded += '=';
    }
    return encoded;
}

// ---- minisign ------------------------------------------------------------------------

// Two key pairs and a package, signed once each way by Debian's minisign.
class Minisign : public ::testing::Test {
protected:
    // Runs once before every Minisign test: it makes key pairs a and b without a password, then
    // signs the same package three ways, all with the trusted comment version:1.0.800: prehashed
    // by a, legacy (-l) by a, and prehashed by b.
    static void SetUpTestSuite() {
        dir = new testing_support::ScratchDir();
        const std::string d = dir->path().string();
        for (const char* key : {"a", "b"})
            run_or_fail("minisign -G -W -p " + d + "/" + key + ".pub -s " + d + "/" + key + ".key >/dev/null");
        dir->write("package", "the package's bytes");
        const std::string sign = "minisign -S -s " + d + "/";
        run_or_fail(sign + "a.key -m " + d + "/package -x " + d + "/prehashed.sig -t 'version:1.0.800' >/dev/null");
        run_or_fail(sign + "a.key -l -m " + d + "/package -x " + d + "/legacy.sig -t 'version:1.0.800' >/dev/null");
        run_or_fail(sign + "b.key -m " + d + "/package -x " + d + "/other_key.sig -t 'version:1.0.800' >/dev/null");
    }
    static void TearDownTestSuite() {
        // Resetting the pointer leaves no dangling folder for a later run of the suite.
        delete dir;
        dir = nullptr;
    }

    static MinisignKey key(const char* name) {
        // On a parse failure the test records a non-fatal failure and still returns a default key,
        // so the caller gets a value.
        auto parsed = parse_public_key_file(read_text(dir->path() / (std::string(name) + ".pub")));
        EXPECT_TRUE(parsed) << parsed.error();
        return parsed ? *parsed : MinisignKey{};
    }
    static std::string signature(const char* name) { return read_text(dir->path() / (std::string(name) + ".sig")); }

    // Heap-held so that one folder lasts from SetUpTestSuite to TearDownTestSuite and is shared by
    // every test in between.
    static testing_support::ScratchDir* dir;
};
testing_support::ScratchDir* Minisign::dir = nullptr;

TEST_F(Minisign, VerifiesWhatMinisignSigned) {
    const auto package = bytes_of("the package's bytes");
    const auto tampered = bytes_of("the package's bytez");
    std::string swapped_comment = signature("prehashed");
    // 15 is the length of "version:1.0.800"; the trusted comment is changed while the signature
    // over it stays the same.
    swapped_comment.replace(swapped_comment.find("version:1.0.800"), 15, "version:1.0.900");
    std::string wrong_algorithm = signature("prehashed");
    // The +1 steps past the line feed, so the first two characters of the first line beginning
    // "RU" become "Rx", which the test expects to be read as an unknown algorithm.
    wrong_algorithm.replace(wrong_algorithm.find("\nRU") + 1, 2, "Rx");

    struct Case {
        const char* name;
        std::vector<std::uint8_t> message;
        std::string signature;
        std::string error;  // empty: verifies
    };
    const Case cases[] = {
        {"prehashed", package, signature("prehashed"), ""},
        {"legacy", package, signature("legacy"), ""},
        {"crlf line ends", package, [] {
             std::string text = signature("prehashed");
             // Each line feed gains a carriage return before it; at += 2 steps past the new "\r\n"
             // so the same line feed is not found again, e.g. "a\nb\n" becomes "a\r\nb\r\n".
             for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
             return text;
         }(), ""},
        {"tampered package", tampered, signature("prehashed"), "the package signature does not verify"},
        {"tampered legacy", tampered, signature("legacy"), "the package signature does not verify"},
        {"another key", package, signature("other_key"), "the package was signed with another key"},
        {"trusted comment swapped", package, swapped_comment, "the signature's trusted comment does not verify"},
        {"not a signature", package, "hello\n", "the package signature is not a minisign signature"},
        {"unknown algorithm", package, wrong_algorithm, "the package signature uses an unknown algorithm"},
        {"empty", package, "", "the package signature is not a minisign signature"},
    };
    // Every case is verified against key a, so the signature made with key b must be refused as
    // another key's.
    const MinisignKey a = key("a");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On success the verifier yields the trusted comment, which every good case expects to be
        // version:1.0.800.
        auto verified = verify_minisign(c.message, c.signature, a);
        if (c.error.empty()) {
            ASSERT_TRUE(verified) << verified.error();
            EXPECT_EQ(*verified, "version:1.0.800");
        } else {
            ASSERT_FALSE(verified);
            EXPECT_EQ(verified.error(), c.error);
        }
    }
}

TEST_F(Minisign, ReadsTheKeyFromItsBase64) {
    // The .pub file's full text, base64-encoded, must give the same key bytes and key id as
    // parsing the file itself, and a key id that differs from b's.
    auto from_base64 = parse_public_key_base64(base64_of_file(dir->path() / "a.pub"));
    ASSERT_TRUE(from_base64) << from_base64.error();
    EXPECT_EQ(from_base64->public_key, key("a").public_key);
    EXPECT_EQ(from_base64->key_id, key("a").key_id);
    EXPECT_NE(from_base64->key_id, key("b").key_id);

    // Empty text, characters outside base64, and valid base64 of text that holds no key must all
    // be refused.
    for (const char* bad : {"", "not base64!", "aGVsbG8K" /* "hello" */}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_public_key_base64(bad));
    }
}

// The version counts only as a whole field: the cases accept it alone, after a tab-separated field
// or before a space, and refuse a longer or shorter number, a prefix on the name, a space after
// the colon, a suffix, and the version appearing only inside another field.
TEST(SignedVersion, IsAWholeFieldOfTheTrustedComment) {
    struct Case {
        const char* comment;
        bool names;
    };
    const Case cases[] = {
        {"version:1.0.800", true},
        {"timestamp:1700000000\tfile:morvane.tar.gz\tversion:1.0.800", true},
        {"version:1.0.800 hashed", true},
        {"version:1.0.8000", false},
        {"version:1.0.80", false},
        {"xversion:1.0.800", false},
        {"version: 1.0.800", false},
        {"version:1.0.800-rc.1", false},
        {"timestamp:1700000000\tfile:morvane-1.0.800.tar.gz", false},
        {"", false},
    };
    // Each case prints its comment on failure, since one loop covers all of them.
    for (const auto& c : cases) EXPECT_EQ(comment_names_version(c.comment, "1.0.800"), c.names) << c.comment;
}

// ---- release manifest ---------------------------------------------------------------

TEST(ReleaseManifest, PicksThisPlatformsEntry) {
    // Only the entry keyed by the platform name passed last is read; the aarch64 entry is ignored.
    const auto manifest = parse_release_manifest(
        R"({"version": "1.0.800", "notes": "Faster start.",
            "platforms": {"linux-x86_64": {"url": "https://h/x.tar.gz", "signature": "sig"},
                          "linux-aarch64": {"url": "https://h/a.tar.gz", "signature": "asig"}}})",
        "linux-x86_64");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "1.0.800");
    EXPECT_EQ(manifest->package_url, "https://h/x.tar.gz");
    EXPECT_EQ(manifest->signature, "sig");
    EXPECT_EQ(manifest->notes, "Faster start.");
}

// The messages follow the manifest's layers: an object, then a text version, then an object of
// platforms, then an entry for this platform, then its url and a non-empty signature, so an empty
// signature counts as missing.
TEST(ReleaseManifest, RefusesWhatItCannotUse) {
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {"", "the release manifest is not a JSON object"},
        {"{\"version\": ", "the release manifest is not a JSON object"},
        {"[]", "the release manifest is not a JSON object"},
        {R"({"platforms": {}})", "the release manifest has no text \"version\""},
        {R"({"version": 800, "platforms": {}})", "the release manifest has no text \"version\""},
        {R"({"version": "1.0.800"})", "the release manifest has no object \"platforms\""},
        {R"({"version": "1.0.800", "platforms": {"linux-aarch64": {}}})",
         "the release manifest offers no package for linux-x86_64"},
        {R"({"version": "1.0.800", "platforms": {"linux-x86_64": {"signature": "s"}}})",
         "the release manifest has no text \"url\" for linux-x86_64"},
        {R"({"version": "1.0.800", "platforms": {"linux-x86_64": {"url": "https://h/x", "signature": ""}}})",
         "the release manifest has no text \"signature\" for linux-x86_64"},
    };
    for (const auto& c : cases) {
        // Every case asks for linux-x86_64, the platform the last three messages name.
        auto manifest = parse_release_manifest(c.json, "linux-x86_64");
        ASSERT_FALSE(manifest) << c.json;
        EXPECT_EQ(manifest.error(), c.error) << c.json;
    }
}

// ---- transport ------------------------------------------------------------------------

TEST(FetchRules, OnlyHttpsUnlessTestBuildsAskForLoopbackHttp) {
    struct Case {
        const char* address;
        bool loopback_http;
        bool allowed;
    };
    const Case cases[] = {
        {"https://downloads.example/feed.json", false, true},
        {"http://downloads.example/feed.json", false, false},
        {"http://127.0.0.1:8080/feed.json", false, false},
        {"http://127.0.0.1:8080/feed.json", true, true},
        {"http://[::1]:8080/feed.json", true, true},
        {"http://localhost:8080/feed.json", true, false},
        {"http://downloads.example/feed.json", true, false},
        {"ftp://downloads.example/feed.json", true, false},
        {"file:///etc/passwd", false, false},
        {"not a url", false, false},
    };
    for (const auto& c : cases) {
        // A fresh FetchRules each round, with the flag set explicitly, so no case leans on the
        // default.
        FetchRules rules;
        rules.loopback_http = c.loopback_http;
        EXPECT_EQ(fetchable_address(c.address, rules).has_value(), c.allowed) << c.address;
    }
    // Package addresses may be relative to the feed.
    const auto feed = *platform::Url::parse("https://downloads.example/morvane/prod/latest.json");
    // A relative address resolves against the feed's folder: from .../morvane/prod/latest.json the
    // base is .../morvane/prod/, and ../1.0.800/morvane.tar.gz then reaches
    // .../morvane/1.0.800/morvane.tar.gz.
    auto package = fetchable_address("../1.0.800/morvane.tar.gz", FetchRules{}, &feed);
    ASSERT_TRUE(package);
    EXPECT_EQ(package->href(), "https://downloads.example/morvane/1.0.800/morvane.tar.gz");
}

TEST(UpdaterBuilder, FailsOnSettingsThatCannotWork) {
    // A base64 text that the usable case expects to be accepted as the update public key.
    const std::string key = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMkRBNDhBQkVEMjc5QzU3QgpSV1I3eFhuU3ZvcWtMZXlNRkVub0NrR0NqTTJHR0RlcGZiVU5tSTNkcTRuNUJGTGNUT0FVZVV1Mgo=";
    struct Case {
        const char* name;
        nlohmann::ordered_json plugin;
        const char* error;  // empty: builds
    };
    // Each failing case breaks exactly one setting and keeps the other good, so the message names
    // only that setting; the http feed is refused because builder settings have no loopback
    // exception.
    const Case cases[] = {
        {"usable", {{"endpoints", {"https://h/latest.json"}}, {"pubkey", key}}, ""},
        {"no endpoints", {{"pubkey", key}}, "no update feed is configured"},
        {"empty endpoints", {{"endpoints", nlohmann::ordered_json::array()}, {"pubkey", key}},
         "no update feed is configured"},
        {"no key", {{"endpoints", {"https://h/latest.json"}}}, "no update public key is configured"},
        {"key not base64", {{"endpoints", {"https://h/latest.json"}}, {"pubkey", "%%%"}},
         "the update public key is not base64"},
        {"http feed", {{"endpoints", {"http://h/latest.json"}}, {"pubkey", key}},
         "the address \"http://h/latest.json\" is not https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::UpdaterSettings settings;
        settings.plugin = c.plugin;
        auto builder = make_updater_builder(settings);
        // A timeout is set before building, as a caller would; the test checks only whether build
        // succeeds.
        builder->timeout(std::chrono::seconds(1800));
        auto updater = builder->build();
        EXPECT_EQ(updater.has_value(), std::string(c.error).empty());
        if (!updater) {
            EXPECT_EQ(updater.error(), c.error);
        }
    }
}

// ---- packages ---------------------------------------------------------------------------

struct TarEntry {
    std::string path;
    // Regular file by default; a hardlink entry also keeps this type and sets hardlink instead.
    mode_t type = AE_IFREG;
    std::string content = {};
    // Read as a symlink target only when type is AE_IFLNK, and as the linked path only when
    // hardlink is set.
    std::string link = {};  // symlink target, or the hardlink's path
    bool hardlink = false;
    // Mode bits written into the header; some tests set careless modes here to see what the
    // installer keeps.
    mode_t perm = 0755;
};

// A .tar.gz made with libarchive, as hostile as the entries ask.
std::vector<std::uint8_t> make_package(const std::vector<TarEntry>& entries) {
    // The archive is written into this fixed 1 MiB buffer and used receives the written length, so
    // every package built here has to fit once compressed.
    std::vector<std::uint8_t> buffer(1 << 20);
    std::size_t used = 0;
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(writer.get());
    // pax restricted writes plain ustar headers and adds pax records only where ustar cannot hold
    // an entry, such as the 100,000-character name in one case.
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used);
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.c_str());
        archive_entry_set_filetype(entry.get(), e.type);
        archive_entry_set_perm(entry.get(), e.perm);
        // A hardlink entry carries no size and no data; the extractor links it to the earlier
        // path.
        if (e.hardlink) archive_entry_set_hardlink(entry.get(), e.link.c_str());
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry.get(), e.link.c_str());
        // A character device needs a device number for a complete header; its value matters only
        // in that it is a device.
        if (e.type == AE_IFCHR) archive_entry_set_rdev(entry.get(), makedev(1, 3));
        // Only regular files that are not hardlinks declare a size, which must match the data
        // written next.
        if (e.type == AE_IFREG && !e.hardlink) archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        archive_write_header(writer.get(), entry.get());
        if (!e.content.empty()) archive_write_data(writer.get(), e.content.data(), e.content.size());
    }
    // Closing flushes the gzip trailer, so used holds the final length only after this call.
    archive_write_close(writer.get());
    buffer.resize(used);
    return buffer;
}

// Every tree the installer accepts must hold this marker as a regular file; packages without it
// are refused.
const TarEntry marker_entry = {std::string(install_tree_marker), AE_IFREG, "an installed tree\n"};

// A tree that unpacks cleanly: program resolves from share/morvane up two levels to bin/morvane,
// top resolves from share/morvane up two levels to the tree's top, marker-again is a hardlink to a
// file, and top-again a hardlink to a symlink in the same folder.
const std::vector<TarEntry> good_tree = {
    {"./", AE_IFDIR},  // as `tar -C tree .` makes it
    marker_entry,
    {"bin", AE_IFDIR},
    {"bin/morvane", AE_IFREG, "#!/bin/sh\necho new\n"},
    {"share/morvane/marker", AE_IFREG, "new"},
    {"share/morvane/program", AE_IFLNK, "", "../../bin/morvane"},
    {"share/morvane/top", AE_IFLNK, "", "../.."},
    {"share/morvane/marker-again", AE_IFREG, "", "share/morvane/marker", true},
    {"share/morvane/top-again", AE_IFREG, "", "share/morvane/top", true},  // the same link, the same depth
};

// Each case appends one bad entry after the good tree, so the refusal comes after earlier entries
// were unpacked; the error must still name the fault, stay under 400 characters even for a
// 100,000-character name, and leave nothing outside tree.
TEST(UnpackPackage, RefusesEntriesThatWouldLeaveTheTree) {
    struct Case {
        const char* name;
        TarEntry entry;
        const char* error;
    };
    const Case cases[] = {
        {"absolute path", {"/tmp/morvane-escape", AE_IFREG, "x"}, "would leave the install tree"},
        {"dot-dot", {"../escape", AE_IFREG, "x"}, "would leave the install tree"},
        {"dot-dot inside", {"bin/../../escape", AE_IFREG, "x"}, "would leave the install tree"},
        // The name is quoted on one line of bounded length.
        {"dot-dot with a line feed", {"../a\nMorvane: fake line\x1b[2J", AE_IFREG, "x"},
         "the package entry \"../a\\nMorvane: fake line\\x1b[2J\" would leave the install tree"},
        {"dot-dot with a long name", {"../" + std::string(100'000, 'n'), AE_IFREG, "x"}, "would leave the install tree"},
        {"symlink absolute", {"bin/passwd", AE_IFLNK, "", "/etc/passwd"}, "links outside the install tree"},
        {"symlink climbing out", {"bin/up", AE_IFLNK, "", "../../escape"}, "links outside the install tree"},
        // share/morvane/top points at the top of the tree, so top/.. is above it.
        {"symlink through a link", {"share/morvane/up", AE_IFLNK, "", "top/.."}, "links outside the install tree"},
        {"hardlink out", {"bin/hard", AE_IFREG, "", "../escape", true}, "links outside the install tree"},
        {"hardlink absolute", {"bin/hard", AE_IFREG, "", "/etc/passwd", true}, "links outside the install tree"},
        // A second name for share/morvane/top ("../..") one level up would point two levels above that.
        {"hardlink to a link", {"bin/top", AE_IFREG, "", "share/morvane/top", true}, "links outside the install tree"},
        {"character device", {"bin/null", AE_IFCHR}, "is not a file, folder or link"},
        {"fifo", {"bin/pipe", AE_IFIFO}, "is not a file, folder or link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScratchDir scratch;
        const fs::path tree = scratch.path() / "tree";
        fs::create_directory(tree);
        // A copy, since good_tree is shared by other tests.
        auto entries = good_tree;
        entries.push_back(c.entry);
        auto unpacked = unpack_package(make_package(entries), tree);
        ASSERT_FALSE(unpacked);
        EXPECT_NE(unpacked.error().find(c.error), std::string::npos) << unpacked.error();
        // Bounds the message even for the long-name case, whose path alone is 100,003 characters.
        EXPECT_LE(unpacked.error().size(), 400u);
        // Nothing was written beside the tree.
        std::vector<fs::path> beside;
        // Only the tree folder may sit in the scratch folder; an escape of ../escape would land
        // beside it.
        for (const auto& item : fs::directory_iterator(scratch.path())) beside.push_back(item.path().filename());
        EXPECT_EQ(beside, std::vector<fs::path>{"tree"});
    }
    // The absolute-path case names a real path outside scratch, checked once after all cases.
    EXPECT_FALSE(fs::exists("/tmp/morvane-escape"));
}

// A link standing in for the tree itself resolves from the folder above the
// tree, so any target at all leaves it; the top is a folder or nothing.
TEST(UnpackPackage, RefusesAnythingButAFolderInPlaceOfTheTree) {
    // Four ways the top entry could stand for the tree itself: a symlink named "." or "./", a
    // regular file, and a hardlink to a file; each package also holds bin/morvane.
    const std::vector<std::pair<const char*, TarEntry>> cases = {
        {"dot", {".", AE_IFLNK, "", "beside"}},
        {"dot slash", {"./", AE_IFLNK, "", "beside"}},
        {"file", {".", AE_IFREG, "x"}},
        {"hardlink", {".", AE_IFREG, "", "bin/morvane", true}},
    };
    for (const auto& [name, entry] : cases) {
        SCOPED_TRACE(name);
        testing_support::ScratchDir scratch;
        const fs::path tree = scratch.path() / "tree";
        fs::create_directory(tree);
        auto unpacked = unpack_package(make_package({entry, {"bin/morvane", AE_IFREG, "x"}}), tree);
        ASSERT_FALSE(unpacked);
        EXPECT_NE(unpacked.error().find("would replace the install tree"), std::string::npos) << unpacked.error();
        // The tree must stay a real folder, and "beside", where the symlink would resolve, must
        // not be created.
        EXPECT_FALSE(fs::is_symlink(tree));
        EXPECT_FALSE(fs::exists(scratch.path() / "beside"));
    }
}

TEST(UnpackPackage, RefusesWhatIsNotAPackage) {
    testing_support::ScratchDir scratch;
    auto package = make_package(good_tree);
    // An empty buffer, plain text, gzip cut in half, and a valid archive with no entries at all
    // must each be refused.
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
        {"empty", {}},
        {"text", bytes_of("hello, this is not an archive")},
        {"truncated", std::vector<std::uint8_t>(package.begin(), package.begin() + static_cast<long>(package.size() / 2))},
        {"no entries", make_package({})},
    };
    for (const auto& [name, bytes] : cases) {
        // Each case unpacks into its own folder named after it, so one case's leftovers cannot
        // affect another.
        const fs::path tree = scratch.path() / name;
        fs::create_directory(tree);
        EXPECT_FALSE(unpack_package(bytes, tree)) << name;
    }
}

// One ustar header block.
std::string tar_header(const std::string& name, char type, std::size_t size) {
    // One 512-byte ustar header: name at 0 (at most 99 characters, keeping a terminating NUL),
    // mode at 100, uid 108, gid 116, size 124, mtime 136, checksum 148, type 156, and magic
    // "ustar" with version "00" at 257.
    std::string header(512, '\0');
    name.copy(header.data(), 99);
    std::snprintf(&header[100], 8, "%07o", 0644u);
    std::snprintf(&header[108], 8, "%07o", 0u);
    std::snprintf(&header[116], 8, "%07o", 0u);
    // The size is written as eleven octal digits.
    std::snprintf(&header[124], 12, "%011zo", size);
    std::snprintf(&header[136], 12, "%011o", 0u);
    header[156] = type;
    std::memcpy(&header[257], "ustar", 6);
    std::memcpy(&header[263], "00", 2);
    // The checksum is the sum of all header bytes with its own field counted as eight spaces, then
    // written as six octal digits, a NUL and a space.
    std::memset(&header[148], ' ', 8);
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    std::snprintf(&header[148], 8, "%06o", sum);
    header[155] = ' ';
    return header;
}

std::string padded(std::string data) {
    // Rounds up to whole 512-byte blocks with NULs: 17 bytes become 512, 512 stays 512, 513
    // becomes 1024, and 0 stays 0.
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}

// A pax record starts with its own total length, digits included: for key GNU.sparse.major and
// value 1, body is 20 characters, 21 plus two digits gives 22, 22 plus two gives 22, so the record
// is "22 GNU.sparse.major=1\n".
std::string pax_record(const std::string& key, const std::string& value) {
    const std::string body = " " + key + "=" + value + "\n";
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    return std::to_string(length) + body;
}

// A GNU sparse file (pax, format 1.0) that declares 100 bytes while its map
// puts a block a megabyte in.
std::vector<std::uint8_t> lying_sparse_package() {
    // Pax format 1.0 sparse records: version 1.0, the real name, and a declared real size of 100
    // bytes.
    const std::string records = pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.minor", "0") +
                                pax_record("GNU.sparse.name", "sparse") + pax_record("GNU.sparse.realsize", "100");
    // The sparse map comes first, padded to a block: two regions, 50 bytes at offset 0 and 50
    // bytes at offset 1048576, then the 100 data bytes for both.
    const std::string data = padded("2\n0\n50\n1048576\n50\n") + std::string(100, 'x');
    // An uncompressed tar: a pax header ('x') with the records, then a regular entry ('0') under
    // the GNU sparse name with map and data, then two zero blocks that end the archive.
    const std::string tar = tar_header("PaxHeaders/sparse", 'x', records.size()) + padded(records) +
                            tar_header("GNUSparseFile.0/sparse", '0', data.size()) + padded(data) +
                            std::string(1024, '\0');
    return {tar.begin(), tar.end()};
}

// Every byte limit and entry count this test asks for, with room for the small trees here.
TEST(UnpackPackage, StopsAtItsLimits) {
    const std::string megabyte(1 << 20, '\0');  // a few hundred bytes once compressed
    // Three files of 100 bytes: 300 bytes and 3 entries, the exact counts the first case allows.
    const std::vector<TarEntry> three_files = {
        {"a", AE_IFREG, std::string(100, 'a')}, {"b", AE_IFREG, std::string(100, 'b')}, {"c", AE_IFREG, std::string(100, 'c')}};
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        UnpackLimits limits;
        const char* error;  // empty: unpacks
    };
    // The limits are inclusive: 300 bytes and 3 entries pass at max_bytes 300 and max_entries 3,
    // while one less of either is refused; folders add entries but no bytes.
    const std::vector<Case> cases = {
        {"entries at the limit", three_files, {.max_bytes = 300, .max_entries = 3}, ""},
        {"one entry too many", three_files, {.max_bytes = 300, .max_entries = 2},
         "the package holds more than 2 entries"},
        {"one byte too many", three_files, {.max_bytes = 299, .max_entries = 3},
         "the package unpacks to more than 299 bytes"},
        {"a megabyte of zeros", {{"big", AE_IFREG, megabyte}}, {.max_bytes = 65536, .max_entries = 3},
         "the package unpacks to more than 65536 bytes"},
        {"folders count as entries", {{"a", AE_IFDIR}, {"a/b", AE_IFDIR}, {"a/b/c", AE_IFDIR}},
         {.max_bytes = 300, .max_entries = 2}, "the package holds more than 2 entries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScratchDir scratch;
        // Unpacks straight into the scratch folder; no tree marker is needed for unpack_package
        // alone.
        auto unpacked = unpack_package(make_package(c.entries), scratch.path(), c.limits);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(unpacked) << unpacked.error();
        } else {
            ASSERT_FALSE(unpacked);
            // The message must match exactly, with the limit's number in it.
            EXPECT_EQ(unpacked.error(), c.error);
        }
    }
    // A file whose size is past the limit is refused before any of it is written.
    testing_support::ScratchDir scratch;
    // Only max_bytes is given, so max_entries keeps its default.
    EXPECT_FALSE(unpack_package(make_package({{"big", AE_IFREG, megabyte}}), scratch.path(), {.max_bytes = 65536}));
    EXPECT_FALSE(fs::exists(scratch.path() / "big"));
    // Declared sizes are what the limit counts: a sparse map that reaches past
    // its entry's declared size is refused by the writer whatever the limit.
    testing_support::ScratchDir sparse;
    // The limit, 2 MiB, is above the map's megabyte offset, so the refusal has to come from the
    // writer, not from the byte count.
    const auto lying = unpack_package(lying_sparse_package(), sparse.path(), {.max_bytes = 2 << 20});
    ASSERT_FALSE(lying);
    EXPECT_EQ(lying.error(), "the package could not be unpacked: Write failed");
    // Whatever was written stops within the declared 100 bytes, never at the map's far offset.
    EXPECT_LE(fs::file_size(sparse.path() / "sparse"), 100u);
    // The real bounds sit far above a release of a few tens of megabytes.
    EXPECT_EQ(UnpackLimits{}.max_bytes, std::uint64_t{4} << 30);
    EXPECT_EQ(UnpackLimits{}.max_entries, 100'000u);
}

// An install tree of the old version, as the program runs from it.
fs::path make_old_tree(const testing_support::ScratchDir& scratch, const fs::path& tree = "app") {
    // Paths are relative to scratch and default to "app"; the returned absolute path is the
    // install root, with its lock named .app.update.lock beside it.
    scratch.write(tree / install_tree_marker, "an installed tree\n");
    scratch.write(tree / "bin/morvane", "old program");
    scratch.write(tree / "share/morvane/marker", "old");
    scratch.write(tree / "share/morvane/only-in-old", "old");
    // Gives the old program owner read, write and execute, as an installed program would have.
    fs::permissions(scratch.path() / tree / "bin" / "morvane", fs::perms::owner_all);
    return scratch.path() / tree;
}

std::vector<fs::path> listing(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename());
    // Sorted so comparisons with expected lists do not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
}

// Every entry under `folder` but those under `except`: its kind, access and
// bytes or link target, so that a comparison sees any change at all.
std::map<std::string, std::string> snapshot(const fs::path& folder, const fs::path& except = {}) {
    // Keys are paths relative to folder; each value joins file type, permission bits, and link
    // target or file bytes, so a change of kind, mode or content shows up.
    std::map<std::string, std::string> entries;
    for (auto item = fs::recursive_directory_iterator(folder); item != fs::recursive_directory_iterator(); ++item) {
        // The excluded path gets no entry and is not descended into.
        if (!except.empty() && item->path() == except) {
            item.disable_recursion_pending();
            continue;
        }
        // symlink_status reads a link itself, and the iterator does not follow folder links by
        // default, so a link's target is recorded by its text alone.
        const auto status = item->symlink_status();
        std::string& seen = entries[fs::relative(item->path(), folder).string()];
        seen = std::to_string(static_cast<int>(status.type())) + " " +
               std::to_string(static_cast<unsigned>(status.permissions())) + " ";
        if (fs::is_symlink(status)) seen += fs::read_symlink(item->path()).string();
        else if (fs::is_regular_file(status)) seen += read_text(item->path());
    }
    return entries;
}

fs::perms perms_of(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

TEST(InstallPackage, SwapsInTheNewTree) {
    testing_support::ScratchDir scratch;
    const fs::path root = make_old_tree(scratch);
    // The old root's mode, which the installed tree is expected to keep in place of the package's
    // 0700.
    fs::permissions(root, fs::perms(0755));
    // Modes a careless package brings: a private top, folders and files
    // anybody could write.
    auto entries = good_tree;
    entries[0].perm = 0700;
    // Careless modes: 0777 and 0666 must lose group and other write (to 0755 and 0644), and 06777
    // must also lose both set-id bits (to 0755).
    entries.push_back({"lib", AE_IFDIR, "", "", false, 0777});
    entries.push_back({"lib/data", AE_IFREG, "data", "", false, 0666});
    entries.push_back({"lib/tool", AE_IFREG, "tool", "", false, 06777});
    auto installed = install_package(make_package(entries), root);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, InstallOutcome::installed);
    EXPECT_EQ(read_text(root / "share/morvane/marker"), "new");
    // program is a symlink, so this reads bin/morvane through it.
    EXPECT_EQ(read_text(root / "share/morvane/program"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(read_text(root / "share/morvane/marker-again"), "new");
    // A hardlink to a symlink must arrive as a symlink with the same target.
    EXPECT_EQ(fs::read_symlink(root / "share/morvane/top-again"), "../..");
    EXPECT_TRUE(fs::is_regular_file(root / install_tree_marker)) << "the next update finds the marker";
    // Right for a tree of our own, which holds nothing but what a release brings.
    EXPECT_FALSE(fs::exists(root / "share/morvane/only-in-old")) << "the tree is replaced, not merged";
    EXPECT_EQ(perms_of(root), fs::perms(0755)) << "keeps the old tree's access";
    EXPECT_EQ(perms_of(root / "lib"), fs::perms(0755)) << "no group or other write access";
    EXPECT_EQ(perms_of(root / "lib/data"), fs::perms(0644));
    // fs::status follows links and perms::mask keeps the set-id bits that perms_of would hide.
    EXPECT_EQ(fs::status(root / "lib/tool").permissions() & fs::perms::mask, fs::perms(0755)) << "no set-id bits";
    // No staging folder and no old tree remain; only the lock file stays beside app.
    EXPECT_EQ(listing(scratch.path()), (std::vector<fs::path>{".app.update.lock", "app"}))
        << "the old tree is gone, nothing left beside but the lock";
}

std::vector<TarEntry> with_marker(std::vector<TarEntry> entries) {
    // The marker goes first so these cases fail for their own reason, not for a missing marker.
    entries.insert(entries.begin(), marker_entry);
    return entries;
}

int refuse_exchange(const fs::path&, const fs::path&) { return EINVAL; }
int refuse_sync(const fs::path&) { return EIO; }

// The tree as it was: every entry beside the lock, which stays.
void expect_as_before(const fs::path& folder, const std::map<std::string, std::string>& before) {
    // The lock file is the only thing an install may leave behind on failure.
    auto after = snapshot(folder);
    after.erase(".app.update.lock");
    EXPECT_EQ(after, before) << "the tree as it was, nothing left beside it";
}

TEST(InstallPackage, LeavesTheOldTreeWhenAnythingFails) {
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        InstallSteps steps;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"hostile entry", with_marker({{"bin/morvane", AE_IFREG, "new"}, {"../escape", AE_IFREG, "x"}}), {},
         "the package entry \"../escape\" would leave the install tree"},
        {"no program", with_marker({{"share/morvane/marker", AE_IFREG, "new"}}), {},
         "the package holds no program bin/morvane"},
        {"program not executable", with_marker({{"bin/morvane", AE_IFDIR}}), {},
         "the package holds no program bin/morvane"},
        // Would leave the install root a link to itself and the old tree removed.
        {"link in place of the tree", {{".", AE_IFLNK, "", "app"}}, {}, "would replace the install tree"},
        {"package without the marker", {{"bin/morvane", AE_IFREG, "new"}}, {},
         "the package is not an installed Morvane tree: it holds no morvane-install-tree"},
        {"marker that is a folder", {{"morvane-install-tree", AE_IFDIR}, {"bin/morvane", AE_IFREG, "new"}}, {},
         "the package is not an installed Morvane tree"},
        {"too many entries", good_tree, {.limits = {.max_entries = 3}}, "the package holds more than 3 entries"},
        {"too many bytes", good_tree, {.limits = {.max_bytes = 20}}, "the package unpacks to more than 20 bytes"},
        // A file system without an atomic exchange: no second way that moves the tree away first.
        {"exchange refused", good_tree, {.exchange = refuse_exchange},
         "the file system refused to exchange "},
        {"sync refused", good_tree, {.sync = refuse_sync},
         "the new version could not be written to disk: Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScratchDir scratch;
        const fs::path root = make_old_tree(scratch);
        const auto before = snapshot(scratch.path());
        const auto installed = install_package(make_package(c.entries), root, c.steps);
        ASSERT_FALSE(installed);
        // A substring check, since some messages also carry paths that vary per run.
        EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
        // Every failure message must fit on one line.
        EXPECT_EQ(installed.error().find('\n'), std::string::npos);
        // Old tree, its modes and bytes, exactly as before the install.
        expect_as_before(scratch.path(), before);
    }
    testing_support::ScratchDir scratch;
    const fs::path root = make_old_tree(scratch);
    const auto refused = install_package(make_package(good_tree), root, {.exchange = refuse_exchange});
    ASSERT_FALSE(refused);
    // The full message names the root and the strerror text of EINVAL.
    EXPECT_EQ(refused.error(), "the file system refused to exchange " + root.string() +
                                   " with the new version in one step: Invalid argument");
}

// `cmake --install --prefix P` shares P with other programs: only the tree
// P/lib/morvane is ours, and only a folder with the marker is ever replaced.
TEST(InstallPackage, NeverTouchesASharedPrefix) {
    // Other programs' files in the prefix, including a folder whose name only looks like ours;
    // none may change.
    const auto fill_prefix = [](const testing_support::ScratchDir& scratch) {
        scratch.write("prefix/bin/other-tool", "#!/bin/sh\n");
        scratch.write("prefix/share/other-app/settings.json", "{\"theme\": \"dark\"}");
        scratch.write("prefix/share/keyrings/login.keyring", "secret");
        scratch.write("prefix/lib/other/libother.so", "library");
        scratch.write("prefix/share/applications/morvane.desktop", "[Desktop Entry]\n");
        scratch.write("prefix/lib/.morvane.previous/kept", "not ours");
    };
    struct Case {
        const char* name;
        fs::path target;  // relative to the scratch folder
        bool marked_tree;
    };
    const std::vector<Case> cases = {
        // How a program installed straight into the prefix would find it.
        {"the prefix itself", "prefix", false},
        // A build folder, or a tree whose marker was removed.
        {"a folder without the marker", "prefix/lib/morvane", false},
        {"the tree of our own", "prefix/lib/morvane", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScratchDir scratch;
        fill_prefix(scratch);
        // An unmarked target has a program straight in the prefix and a lib/morvane folder without
        // the marker; a marked one gets a full old tree.
        if (c.marked_tree) {
            make_old_tree(scratch, "prefix/lib/morvane");
        } else {
            scratch.write("prefix/bin/morvane", "old program");
            scratch.write("prefix/lib/morvane/bin/morvane", "old program");
        }
        // A leftover staging folder: it must survive when the install is refused and be removed
        // when the marked tree installs.
        fs::create_directories(scratch.path() / "prefix/lib/.morvane.update-AbC123");  // an earlier install's
        const fs::path tree = scratch.path() / "prefix/lib/morvane";
        // From prefix/bin, ../lib/morvane/bin/morvane resolves to the tree's program, so after the
        // install it must reach the new one.
        if (c.marked_tree) fs::create_symlink("../lib/morvane/bin/morvane", scratch.path() / "prefix/bin/morvane");
        const fs::path target = scratch.path() / c.target;
        // With a marked tree the tree itself is excluded, since only it may change.
        const auto outside = snapshot(scratch.path(), c.marked_tree ? tree : fs::path());

        const auto installed = install_package(make_package(good_tree), target);
        if (!c.marked_tree) {
            ASSERT_FALSE(installed);
            // Both unmarked targets are refused by path, even the prefix itself.
            EXPECT_EQ(installed.error(), target.string() + " is not an installed Morvane tree: it holds no morvane-install-tree");
            EXPECT_EQ(snapshot(scratch.path()), outside) << "nothing touched, not even an earlier install's leftovers";
            continue;
        }
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(read_text(tree / "share/morvane/marker"), "new");
        auto expected = outside;
        expected.erase("prefix/lib/.morvane.update-AbC123");
        auto seen = snapshot(scratch.path(), tree);
        // The lock is named after the tree, so for lib/morvane it is .morvane.update.lock in lib.
        EXPECT_EQ(seen.erase("prefix/lib/.morvane.update.lock"), 1u) << "the lock beside the tree";
        EXPECT_EQ(seen, expected) << "every file beside the tree as it was";
        EXPECT_EQ(read_text(scratch.path() / "prefix/bin/morvane"), "#!/bin/sh\necho new\n") << "the link reaches the new program";
    }
}

TEST(InstallPackage, RemovesWhatAnEarlierInstallLeft) {
    testing_support::ScratchDir scratch;
    const fs::path root = make_old_tree(scratch);
    // Two installs cut short, each with what it had unpacked.
    scratch.write(".app.update-AbC123/bin/morvane", "half a program");
    scratch.write(".app.update-xyz789/share/morvane/marker", "half");
    // Names that mkdtemp never made for this tree, and a link: none of them ours.
    const std::vector<fs::path> not_ours = {".app.update-AbC12", ".app.update-AbC1234", ".app.update-AbC12!",
                                            ".other.update-AbC123", "app.update-AbC123", ".app.previous",
                                            ".app.update-Link01", ".app.update-File01"};
    for (const auto& name : not_ours) {
        if (name == ".app.update-Link01") fs::create_directory_symlink("elsewhere", scratch.path() / name);
        else if (name == ".app.update-File01") scratch.write(name, "a file");
        else scratch.write(name / "kept", "kept");
    }
    scratch.write("elsewhere/kept", "kept");

    auto installed = install_package(make_package(good_tree), root);
    ASSERT_TRUE(installed) << installed.error();
    std::vector<fs::path> expected = not_ours;
    // Only the two real leftovers are gone; the lock is new.
    expected.insert(expected.end(), {"app", "elsewhere", ".app.update.lock"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(scratch.path()), expected);
    // The link was removed or kept without following it, so its target's file is still there.
    EXPECT_EQ(read_text(scratch.path() / "elsewhere/kept"), "kept");
}

// A maker may have put the model into the installed tree by hand: a package
// built without one must not take it away.
TEST(InstallPackage, ReplacesAModelOnlyWithAModel) {
    // A model file in the model folder; its presence in the package decides whether a tree holding
    // a model may be replaced.
    const TarEntry model_entry = {"share/morvane/model/planner.onnx", AE_IFREG, "new model"};
    struct Case {
        const char* name;
        bool tree_has_model;
        bool package_has_model;
        const char* error;  // empty: installs
    };
    // Only a package without a model over a tree with one is refused; the message goes on with a
    // path, so it is matched as a substring.
    const Case cases[] = {
        {"a package without the tree's model", true, false,
         "the package holds no AI model (share/morvane/model/*.onnx) while "},
        {"a package with a model", true, true, ""},
        {"neither with a model", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScratchDir scratch;
        const fs::path root = make_old_tree(scratch);
        if (c.tree_has_model) scratch.write("app/share/morvane/model/old.onnx", "old model");
        auto entries = good_tree;
        if (c.package_has_model) entries.push_back(model_entry);
        const auto before = snapshot(scratch.path());
        const auto installed = install_package(make_package(entries), root);
        if (std::string(c.error).empty()) {
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_EQ(read_text(root / "share/morvane/marker"), "new");
            EXPECT_EQ(fs::exists(root / "share/morvane/model/planner.onnx"), c.package_has_model);
            // Even with a new model, the old model file is gone because the whole tree is
            // replaced.
            EXPECT_FALSE(fs::exists(root / "share/morvane/model/old.onnx")) << "replaced, not merged";
        } else {
            ASSERT_FALSE(installed);
            EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
            expect_as_before(scratch.path(), before);
        }
    }
}

// A second install into one tree while the first unpacks: its sweep of
// leftovers would remove the first one's staging folder under it, and the
// first would then exchange in a tree of only the entries written after.
TEST(InstallPackage, OneInstallAtATimePerTree) {
    testing_support::ScratchDir scratch;
    const fs::path root = make_old_tree(scratch);
    // The root's mode, which the reference below is given too so the snapshots compare.
    fs::permissions(root, fs::perms(0755));
    // The page's files come first in the package, the marker and the program last.
    const std::vector<TarEntry> first_half = {{"./", AE_IFDIR},
                                              {"share/morvane/bridge.js", AE_IFREG, "the page bridge"},
                                              {"share/morvane/marker", AE_IFREG, "new"}};
    // The marker and program come last, so a tree swept mid-unpack would lack exactly what the
    // installer checks.
    const std::vector<TarEntry> second_half = {marker_entry, {"bin/morvane", AE_IFREG, "#!/bin/sh\necho new\n"}};
    std::vector<TarEntry> whole = first_half;
    whole.insert(whole.end(), second_half.begin(), second_half.end());
    const auto package = make_package(whole);

    // Starts as an error so the test also fails if the hook never runs the second install.
    platform::Result<InstallOutcome> second = platform::make_error("the second install never ran");
    // Stands in for the unpack step: unpacks the first half into staging, runs a second install of
    // the same package in the same thread with a 200 ms wait, then unpacks the second half.
    const auto unpack_with_a_second_install = [&](std::span<const std::uint8_t>, const fs::path& staged,
                                                  const UnpackLimits& limits) -> platform::Status {
        MORVANE_TRY(unpack_package(make_package(first_half), staged, limits));
        // Runs while the first install holds the tree's lock, so the lock has to keep out even a
        // second install in the same thread.
        second = install_package(package, root, {.lock_wait = std::chrono::milliseconds(200)});
        return unpack_package(make_package(second_half), staged, limits);
    };
    const auto first = install_package(package, root, {.unpack = unpack_with_a_second_install});
    ASSERT_TRUE(first) << first.error();

    // Exactly the package, never a mix: what unpacking it once makes.
    testing_support::ScratchDir reference;
    // A plain unpack of the whole package, the only result the install may produce.
    ASSERT_TRUE(unpack_package(package, reference.path()));
    fs::permissions(reference.path(), fs::perms(0755));
    EXPECT_EQ(snapshot(root), snapshot(reference.path()));
    EXPECT_EQ(listing(scratch.path()), (std::vector<fs::path>{".app.update.lock", "app"}));
    ASSERT_FALSE(second) << "the second install waited for the first, which held the tree past its wait";
    EXPECT_EQ(second.error(), "another update of " + root.string() +
                                  " was still installing after 200 ms; nothing was changed");
}

// Another program's install holds the tree's lock while this one starts.
TEST(InstallPackage, WaitsForAnotherInstallOfTheSameTree) {
    // The other install holds the lock for the whole wait, releases it after 300 ms, replaces the
    // tree then releases after 300 ms, or replaced the tree and released before this install
    // starts.
    enum class Other { holds_the_lock, ends, replaces_the_tree_and_ends, replaced_the_tree_before };
    struct Case {
        const char* name;
        Other other;
        const char* error;  // empty: no error
        InstallOutcome outcome;
    };
    const Case cases[] = {
        {"past the wait", Other::holds_the_lock, "was still installing after 300 ms; nothing was changed", {}},
        {"ends within the wait", Other::ends, "", InstallOutcome::installed},
        // Both programs found the update pending: the first installed it.
        {"replaces the tree within the wait", Other::replaces_the_tree_and_ends, "",
         InstallOutcome::tree_already_replaced},
        {"replaced the tree before this install began", Other::replaced_the_tree_before, "",
         InstallOutcome::tree_already_replaced},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScratchDir scratch;
        const fs::path root = make_old_tree(scratch);
        scratch.write(".app.update-AbC123/bin/morvane", "the other install's, or one cut short");
        // The identity of the folder running now, taken before any replacement; a different folder
        // at root later reads as tree_already_replaced.
        const auto running_tree = folder_identity(root);
        ASSERT_TRUE(running_tree) << running_tree.error();
        // Builds a tree beside the root, exchanges the two, and removes the old one that now sits
        // in its place.
        const auto other_installs = [&] {
            const fs::path other = make_old_tree(scratch, ".other-install");
            scratch.write(".other-install/share/morvane/marker", "the other install's");
            ASSERT_EQ(exchange_folders(other, root), 0);
            fs::remove_all(other);
        };
        if (c.other == Other::replaced_the_tree_before) other_installs();

        // Takes the tree's lock as another program would, with O_CREAT since no install has made
        // the lock file yet.
        platform::FileDescriptor lock(::open(install_lock_path(root).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(lock);
        ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
        std::thread other_program;
        if (c.other == Other::ends || c.other == Other::replaces_the_tree_and_ends)
            other_program = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                if (c.other == Other::replaces_the_tree_and_ends) other_installs();
                lock.reset();
            });
        else if (c.other == Other::replaced_the_tree_before)
            lock.reset();
        const auto before = snapshot(scratch.path());

        // 300 ms when the lock is never freed in time; otherwise 20 s, well past the other
        // thread's 300 ms.
        const auto wait = c.other == Other::holds_the_lock ? std::chrono::milliseconds(300) : std::chrono::seconds(20);
        const auto installed =
            install_package(make_package(good_tree), root, {.lock_wait = wait, .running_tree = *running_tree});
        // Joined before checking, so the other program's changes are finished.
        if (other_program.joinable()) other_program.join();
        if (std::string(c.error).empty()) {
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_EQ(*installed, c.outcome);
        } else {
            ASSERT_FALSE(installed);
            EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
        }
        if (c.outcome == InstallOutcome::installed && !installed) {
            EXPECT_EQ(snapshot(scratch.path()), before) << "nothing touched, not even leftovers";
        } else if (c.outcome == InstallOutcome::installed) {
            EXPECT_EQ(read_text(root / "share/morvane/marker"), "new");
        } else {
            // A tree already replaced is not installed over: the other install's files stay.
            EXPECT_EQ(read_text(root / "share/morvane/marker"), "the other install's") << "not installed over";
            EXPECT_EQ(read_text(root / "bin/morvane"), "old program");
            // The leftover staging folder remains, showing the install stopped before sweeping.
            EXPECT_TRUE(fs::exists(scratch.path() / ".app.update-AbC123")) << "stopped before the sweep";
        }
    }
}

// The kernel refuses to exchange a folder with a folder inside it: the
// exchange says so, and moves nothing, rather than trying another way.
TEST(ExchangeFolders, RefusesAFolderAndOneInsideItInEitherOrder) {
    struct Case {
        const char* name;
        fs::path first;
        fs::path second;
    };
    const Case cases[] = {
        {"outer_first", "tree", "tree/inner"},
        {"inner_first", "tree/inner", "tree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScratchDir scratch;
        scratch.write("tree/bin/morvane", "outer");
        scratch.write("tree/inner/bin/morvane", "inner");
        const auto before = snapshot(scratch.path());

        // The exchange reports an errno value rather than failing silently: EINVAL here, 0 on
        // success.
        EXPECT_EQ(exchange_folders(scratch.path() / c.first, scratch.path() / c.second), EINVAL);
        // No folder moved, in either order.
        EXPECT_EQ(snapshot(scratch.path()), before) << "nothing moved";
    }
}

}  // namespace
