// The real updater's parts: minisign verification against signatures made by
// Debian's minisign, the release manifest, transport rules, and unpacking and
// installing packages (hostile archives included).
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/updater/http_fetch.hpp"
#include "platform/desktop/updater/minisign.hpp"
#include "platform/desktop/updater/package_install.hpp"
#include "platform/desktop/updater/release_manifest.hpp"
#include "platform/desktop/updater/updater.hpp"
#include "tests/unit/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform::updater;

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

void run_or_fail(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string base64_of_file(const fs::path& file) {
    const std::string text = read_text(file);
    std::string encoded;
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                           static_cast<unsigned char>(text[i + 2]);
        for (int shift : {18, 12, 6, 0}) encoded += alphabet[(v >> shift) & 63];
    }
    if (i < text.size()) {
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
        delete dir;
        dir = nullptr;
    }

    static MinisignKey key(const char* name) {
        auto parsed = parse_public_key_file(read_text(dir->path() / (std::string(name) + ".pub")));
        EXPECT_TRUE(parsed) << parsed.error();
        return parsed ? *parsed : MinisignKey{};
    }
    static std::string signature(const char* name) { return read_text(dir->path() / (std::string(name) + ".sig")); }

    static testing_support::ScratchDir* dir;
};
testing_support::ScratchDir* Minisign::dir = nullptr;

TEST_F(Minisign, VerifiesWhatMinisignSigned) {
    const auto package = bytes_of("the package's bytes");
    const auto tampered = bytes_of("the package's bytez");
    std::string swapped_comment = signature("prehashed");
    swapped_comment.replace(swapped_comment.find("version:1.0.800"), 15, "version:1.0.900");
    std::string wrong_algorithm = signature("prehashed");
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
    const MinisignKey a = key("a");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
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
    auto from_base64 = parse_public_key_base64(base64_of_file(dir->path() / "a.pub"));
    ASSERT_TRUE(from_base64) << from_base64.error();
    EXPECT_EQ(from_base64->public_key, key("a").public_key);
    EXPECT_EQ(from_base64->key_id, key("a").key_id);
    EXPECT_NE(from_base64->key_id, key("b").key_id);

    for (const char* bad : {"", "not base64!", "aGVsbG8K" /* "hello" */}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_public_key_base64(bad));
    }
}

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
    for (const auto& c : cases) EXPECT_EQ(comment_names_version(c.comment, "1.0.800"), c.names) << c.comment;
}

// ---- release manifest ---------------------------------------------------------------

TEST(ReleaseManifest, PicksThisPlatformsEntry) {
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
        FetchRules rules;
        rules.loopback_http = c.loopback_http;
        EXPECT_EQ(fetchable_address(c.address, rules).has_value(), c.allowed) << c.address;
    }
    // Package addresses may be relative to the feed.
    const auto feed = *platform::Url::parse("https://downloads.example/morvane/prod/latest.json");
    auto package = fetchable_address("../1.0.800/morvane.tar.gz", FetchRules{}, &feed);
    ASSERT_TRUE(package);
    EXPECT_EQ(package->href(), "https://downloads.example/morvane/1.0.800/morvane.tar.gz");
}

TEST(UpdaterBuilder, FailsOnSettingsThatCannotWork) {
    const std::string key = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMkRBNDhBQkVEMjc5QzU3QgpSV1I3eFhuU3ZvcWtMZXlNRkVub0NrR0NqTTJHR0RlcGZiVU5tSTNkcTRuNUJGTGNUT0FVZVV1Mgo=";
    struct Case {
        const char* name;
        nlohmann::ordered_json plugin;
        const char* error;  // empty: builds
    };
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
    mode_t type = AE_IFREG;
    std::string content = {};
    std::string link = {};  // symlink target, or the hardlink's path
    bool hardlink = false;
};

// A .tar.gz made with libarchive, as hostile as the entries ask.
std::vector<std::uint8_t> make_package(const std::vector<TarEntry>& entries) {
    std::vector<std::uint8_t> buffer(1 << 20);
    std::size_t used = 0;
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used);
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.c_str());
        archive_entry_set_filetype(entry.get(), e.type);
        archive_entry_set_perm(entry.get(), e.type == AE_IFDIR ? 0755 : 0755);
        if (e.hardlink) archive_entry_set_hardlink(entry.get(), e.link.c_str());
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry.get(), e.link.c_str());
        if (e.type == AE_IFCHR) archive_entry_set_rdev(entry.get(), makedev(1, 3));
        if (e.type == AE_IFREG && !e.hardlink) archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        archive_write_header(writer.get(), entry.get());
        if (!e.content.empty()) archive_write_data(writer.get(), e.content.data(), e.content.size());
    }
    archive_write_close(writer.get());
    buffer.resize(used);
    return buffer;
}

const std::vector<TarEntry> good_tree = {
    {"./", AE_IFDIR},  // as `tar -C tree .` makes it
    {"bin", AE_IFDIR},
    {"bin/morvane", AE_IFREG, "#!/bin/sh\necho new\n"},
    {"share/morvane/marker", AE_IFREG, "new"},
    {"share/morvane/program", AE_IFLNK, "", "../../bin/morvane"},
    {"share/morvane/top", AE_IFLNK, "", "../.."},
    {"share/morvane/marker-again", AE_IFREG, "", "share/morvane/marker", true},
    {"share/morvane/top-again", AE_IFREG, "", "share/morvane/top", true},  // the same link, the same depth
};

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
        auto entries = good_tree;
        entries.push_back(c.entry);
        auto unpacked = unpack_package(make_package(entries), tree);
        ASSERT_FALSE(unpacked);
        EXPECT_NE(unpacked.error().find(c.error), std::string::npos) << unpacked.error();
        // Nothing was written beside the tree.
        std::vector<fs::path> beside;
        for (const auto& item : fs::directory_iterator(scratch.path())) beside.push_back(item.path().filename());
        EXPECT_EQ(beside, std::vector<fs::path>{"tree"});
    }
    EXPECT_FALSE(fs::exists("/tmp/morvane-escape"));
}

// A link standing in for the tree itself resolves from the folder above the
// tree, so any target at all leaves it; the top is a folder or nothing.
TEST(UnpackPackage, RefusesAnythingButAFolderInPlaceOfTheTree) {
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
        EXPECT_FALSE(fs::is_symlink(tree));
        EXPECT_FALSE(fs::exists(scratch.path() / "beside"));
    }
}

TEST(UnpackPackage, RefusesWhatIsNotAPackage) {
    testing_support::ScratchDir scratch;
    auto package = make_package(good_tree);
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
        {"empty", {}},
        {"text", bytes_of("hello, this is not an archive")},
        {"truncated", std::vector<std::uint8_t>(package.begin(), package.begin() + static_cast<long>(package.size() / 2))},
        {"no entries", make_package({})},
    };
    for (const auto& [name, bytes] : cases) {
        const fs::path tree = scratch.path() / name;
        fs::create_directory(tree);
        EXPECT_FALSE(unpack_package(bytes, tree)) << name;
    }
}

// An install tree of the old version, as the program runs from it.
fs::path make_old_tree(const testing_support::ScratchDir& scratch) {
    scratch.write("app/bin/morvane", "old program");
    scratch.write("app/share/morvane/marker", "old");
    scratch.write("app/share/morvane/only-in-old", "old");
    fs::permissions(scratch.path() / "app" / "bin" / "morvane", fs::perms::owner_all);
    return scratch.path() / "app";
}

std::vector<fs::path> listing(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename());
    return names;
}

TEST(InstallPackage, SwapsInTheNewTree) {
    testing_support::ScratchDir scratch;
    const fs::path root = make_old_tree(scratch);
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    auto installed = install_package(make_package(good_tree), root);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_text(root / "share/morvane/marker"), "new");
    EXPECT_EQ(read_text(root / "share/morvane/program"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(read_text(root / "share/morvane/marker-again"), "new");
    EXPECT_EQ(fs::read_symlink(root / "share/morvane/top-again"), "../..");
    EXPECT_FALSE(fs::exists(root / "share/morvane/only-in-old")) << "the tree is replaced, not merged";
    EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms(0755)) << "keeps the old tree's access";
    EXPECT_EQ(listing(scratch.path()), std::vector<fs::path>{"app"}) << "the old tree is gone, nothing left beside";
}

TEST(InstallPackage, LeavesTheOldTreeWhenAnythingFails) {
    const std::vector<std::pair<const char*, std::vector<TarEntry>>> cases = {
        {"hostile entry", {{"bin/morvane", AE_IFREG, "new"}, {"../escape", AE_IFREG, "x"}}},
        {"no program", {{"share/morvane/marker", AE_IFREG, "new"}}},
        {"program not executable", {{"bin/morvane", AE_IFDIR}}},
        // Would leave the install root a link to itself and the old tree removed.
        {"link in place of the tree", {{".", AE_IFLNK, "", "app"}}},
    };
    for (const auto& [name, entries] : cases) {
        SCOPED_TRACE(name);
        testing_support::ScratchDir scratch;
        const fs::path root = make_old_tree(scratch);
        EXPECT_FALSE(install_package(make_package(entries), root));
        EXPECT_EQ(read_text(root / "bin/morvane"), "old program");
        EXPECT_EQ(read_text(root / "share/morvane/marker"), "old");
        EXPECT_EQ(listing(scratch.path()), std::vector<fs::path>{"app"});
    }
}

TEST(InstallRoot, IsTheFolderAboveBin) {
    EXPECT_EQ(*install_root_of("/opt/morvane/bin/morvane"), fs::path("/opt/morvane"));
    EXPECT_FALSE(install_root_of("/opt/morvane/morvane"));
    EXPECT_FALSE(install_root_of("/bin/morvane").has_value() && install_root_of("/bin/morvane")->empty());
}

}  // namespace
