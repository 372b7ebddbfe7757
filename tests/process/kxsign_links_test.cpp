// kxsign run by one user on paths another user could plant links on: it
// follows a link only where the kernel's protected-symlinks rule would, and
// a file it may not give back to its owner loses its set-id bits. The cases
// run kxsign (and plant the links) as other users, so they need root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "test_support.h"

namespace {

using kxtest::RunProgram;
using kxtest::RunResult;

const std::string kKxsign = KX_KXSIGN;

// Two users with no other tie: one plants links, the other is fooled by them.
constexpr uid_t kAttacker = 52001;
constexpr uid_t kVictim = 52002;
constexpr uid_t kOtherGroup = 52003;

#define REQUIRE_ROOT()                                                                     \
    do {                                                                                   \
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to run kxsign as two other users"; \
    } while (false)

// `argv` run by `uid` (group `uid`, no other groups).
RunResult RunAs(uid_t uid, std::vector<std::string> argv) {
    const std::string id = std::to_string(uid);
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                               "--clear-groups", "--"});
    return RunProgram(argv);
}

void Own(const std::string& path, uid_t uid, mode_t mode) {
    ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A link made by `uid` itself, as an attacker plants one.
void Plant(uid_t uid, const std::string& target, const std::string& link) {
    const RunResult r = RunAs(uid, {"/bin/ln", "-s", target, link});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, uid);
}

std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The folders of the cases, under a TempDir that everyone may pass through:
// victim/ (the victim's own, 0755) with a file worth stealing, shared/ (a
// sticky world-writable folder of root's, like /tmp), attacker/ (the
// attacker's, 0755) and attacker/sticky/ (the attacker's, 1777).
class KxsignLinks : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_ROOT();
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv (util-linux)";
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        for (const char* d : {"victim", "shared", "attacker", "attacker/sticky", "inputs"}) {
            std::filesystem::create_directory(dir_ / d);
        }
        Own(dir_ / "victim", kVictim, 0755);
        Own(dir_ / "shared", 0, 01777);
        Own(dir_ / "attacker", kAttacker, 0755);
        Own(dir_ / "attacker/sticky", kAttacker, 01777);
        kxtest::WriteText(victim("authorized_keys"), kKeys);
        Own(victim("authorized_keys"), kVictim, 0600);
        // What kxsign reads, readable by everyone.
        std::filesystem::copy_file(kxtest::DataPath("vectors/test-private.der"), input("key.der"));
        std::filesystem::copy_file(KX_TEST_LIBRARY, input("lib.so"));
        kxtest::WriteText(input("in.txt"), "k=v\n");
        ASSERT_EQ(RunProgram({kKxsign, "table", input("key.der"), input("in.txt"), input("t.bin")}).status, 0);
        for (const char* f : {"key.der", "lib.so", "in.txt", "t.bin"}) ASSERT_EQ(chmod(input(f).c_str(), 0644), 0);
    }

    std::string victim(const std::string& name) const { return dir_ / ("victim/" + name); }
    std::string shared(const std::string& name) const { return dir_ / ("shared/" + name); }
    std::string input(const std::string& name) const { return dir_ / ("inputs/" + name); }

    // Every command that writes a file, writing to `out`.
    std::vector<std::vector<std::string>> Writers(const std::string& out) const {
        return {{kKxsign, "table", input("key.der"), input("in.txt"), out},
                {kKxsign, "ini", input("key.der"), input("in.txt"), out},
                {kKxsign, "embed", input("t.bin"), input("lib.so"), out}};
    }

    static constexpr const char* kKeys = "ssh-ed25519 AAAA the victim's own key\n";
    kxtest::TempDir dir_;
};

// The attacker's link in a shared folder leads to the victim's file: kxsign
// run by the victim (or by root) refuses it, names it, and writes nothing.
TEST_F(KxsignLinks, AnotherUsersLinkInAStickyWorldWritableFolderIsRefused) {
    Plant(kAttacker, victim("authorized_keys"), shared("table.bin"));
    Plant(kAttacker, dir_ / "victim", shared("keys"));  // a folder
    const std::vector<std::string> before = Listing(dir_ / "victim");
    for (const uid_t user : {kVictim, uid_t{0}}) {
        for (const std::string& out : {shared("table.bin"), shared("keys/authorized_keys")}) {
            for (const auto& argv : Writers(out)) {
                SCOPED_TRACE(argv[1] + " " + out + " as uid " + std::to_string(user));
                const RunResult r = RunAs(user, argv);
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
                EXPECT_NE(r.err.find(out == shared("table.bin") ? shared("table.bin") : shared("keys")),
                          std::string::npos) << r.err;
                EXPECT_NE(r.err.find("symbolic link of another user (uid 52001)"), std::string::npos) << r.err;
                EXPECT_EQ(kxtest::ReadText(victim("authorized_keys")), kKeys);
                EXPECT_EQ(Listing(dir_ / "victim"), before);
                EXPECT_TRUE(std::filesystem::is_symlink(shared("table.bin")));
            }
        }
        // keygen makes no key in a folder reached through the planted link.
        SCOPED_TRACE("keygen as uid " + std::to_string(user));
        const RunResult r = RunAs(user, {kKxsign, "keygen", "--no-passphrase", shared("keys/k"),
                                         shared("keys/k.pub")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(shared("keys")), std::string::npos) << r.err;
        EXPECT_EQ(Listing(dir_ / "victim"), before);
    }
}

// Links the kernel would follow are followed; each leads to a file of the
// victim's, which the victim's kxsign then writes.
TEST_F(KxsignLinks, LinksTheKernelWouldFollowAreWrittenThrough) {
    const struct {
        const char* name;
        uid_t owner;
        std::string link;
    } cases[] = {
        {"the victim's own link in the shared folder", kVictim, shared("own.bin")},
        {"the attacker's link in the attacker's folder (not sticky)", kAttacker, dir_ / "attacker/l.bin"},
        {"the attacker's link in the attacker's sticky folder", kAttacker, dir_ / "attacker/sticky/l.bin"},
        {"the victim's link in the victim's folder", kVictim, victim("self.bin")},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const auto& argv : Writers(c.link)) {
            SCOPED_TRACE(std::string(c.name) + ": " + argv[1]);
            const std::string target = victim("out" + std::to_string(++n));
            kxtest::WriteText(target, "old");
            Own(target, kVictim, 0640);
            std::filesystem::remove(c.link);
            Plant(c.owner, target, c.link);
            const RunResult r = RunAs(kVictim, argv);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(std::filesystem::is_symlink(c.link));
            EXPECT_NE(kxtest::ReadText(target), "old");
            struct stat st {};
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, kVictim);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
    }
    // An in-place embed through the victim's own chain of links.
    std::filesystem::copy_file(input("lib.so"), victim("libkxprofile.so.0.1"));
    Own(victim("libkxprofile.so.0.1"), kVictim, 0755);
    Plant(kVictim, "libkxprofile.so.0.1", victim("libkxprofile.so.0"));
    Plant(kVictim, "libkxprofile.so.0", victim("libkxprofile.so"));
    const RunResult r = RunAs(kVictim, {kKxsign, "embed", input("t.bin"), victim("libkxprofile.so"),
                                        victim("libkxprofile.so")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(victim("libkxprofile.so.0")));
    EXPECT_EQ(RunProgram({kxtest::BinPath("profile_host"), victim("libkxprofile.so.0.1"), "k"}).out, "2 0076\n");
}

// The victim's own link leads on to the attacker's: the second link is
// checked as the first was, wherever the chain leads.
TEST_F(KxsignLinks, APlantedLinkFurtherOnInAChainIsRefused) {
    Plant(kAttacker, victim("authorized_keys"), shared("planted.bin"));
    Plant(kVictim, shared("planted.bin"), victim("mine.bin"));  // absolute
    Plant(kVictim, "../shared/planted.bin", victim("relative.bin"));
    Plant(kVictim, "mine.bin", victim("chain.bin"));
    Plant(kAttacker, "../victim", shared("folder"));
    Plant(kVictim, "../shared/folder/authorized_keys", victim("through-folder.bin"));
    const std::vector<std::string> before = Listing(dir_ / "victim");
    for (const char* name : {"mine.bin", "relative.bin", "chain.bin", "through-folder.bin"}) {
        const std::string planted = std::string(name) == "through-folder.bin" ? shared("folder") : shared("planted.bin");
        for (const auto& argv : Writers(victim(name))) {
            SCOPED_TRACE(std::string(name) + ": " + argv[1]);
            const RunResult r = RunAs(kVictim, argv);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find(victim(name) + ": leads through " + planted + ", a symbolic link of another user"),
                      std::string::npos) << r.err;
            EXPECT_EQ(kxtest::ReadText(victim("authorized_keys")), kKeys);
            EXPECT_EQ(Listing(dir_ / "victim"), before);
        }
    }
}

// A set-id OUTPUT of another user or group, replaced by a user who cannot
// give the new file back to them: the new file is the user's and carries no
// set-id bit, since it would run as the user under the old owner's trust.
TEST_F(KxsignLinks, AReplacedSetIdFileWhoseOwnerCannotBeKeptLosesTheBits) {
    const struct {
        const char* name;
        uid_t uid;
        gid_t gid;
        mode_t before;
        mode_t expected;
    } cases[] = {
        {"set-uid of another user", kAttacker, kVictim, 04755, 0755},
        {"set-gid of another group", kVictim, kOtherGroup, 02755, 0755},
        {"both, another user and group", kAttacker, kOtherGroup, 06775, 0775},
        {"the user's own, kept whole", kVictim, kVictim, 06755, 06755},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const auto& argv : Writers(victim("setid" + std::to_string(++n)))) {
            SCOPED_TRACE(std::string(c.name) + ": " + argv[1]);
            const std::string out = argv.back();
            std::filesystem::remove(out);
            std::filesystem::copy_file(input("lib.so"), out);
            ASSERT_EQ(chown(out.c_str(), c.uid, c.gid), 0);
            ASSERT_EQ(chmod(out.c_str(), c.before), 0);
            const RunResult r = RunAs(kVictim, argv);
            ASSERT_EQ(r.status, 0) << r.err;
            struct stat st {};
            ASSERT_EQ(stat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.expected);
            EXPECT_EQ(st.st_uid, kVictim);
            EXPECT_EQ(st.st_gid, kVictim);
        }
    }
}

}  // namespace
