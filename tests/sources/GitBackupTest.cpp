// The library's repository: what is saved comes back byte for byte, nothing in it runs, and no accident locks it.

#include "sources/GitBackup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "files/FS.h"
#include "foundations/Clock.h"
#include "foundations/Text.h"
#include "platform/ProcessRunner.h"
#include "platform/UniqueFd.h"
#include "tests/support/Sandbox.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using Kind = SkillsError::Kind;
using Texts = std::vector<std::string>;

class GitBackupTest : public Sandbox {
 protected:
  GitBackupTest() {
    ::setenv("GIT_CONFIG_GLOBAL", configuration.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    write(configuration, "[user]\n\tname = Somebody\n\temail = somebody@example.com\n");
    fs::create_directories(skills);
  }

  [[nodiscard]] GitBackup backup() const { return at(skills); }
  [[nodiscard]] GitBackup at(const Path& folder) const { return {folder, {.temp = user.temp}}; }
  // As its user runs git by hand.
  static std::string git(const Texts& words, const Path& folder) {
    const auto result = ProcessRunner::run("/usr/bin/git", words, {.cwd = folder});
    EXPECT_TRUE(result.succeeded()) << Text::join(words, " ") << ": " << result.failureText();
    return std::string(Text::trim(result.standardOutput));
  }
  // Every snapshot is of files that Git's clock cannot take for unchanged.
  bool snapshot(const std::string& message = "snapshot") const {
    backup().makeReady({});
    return snapshotOf(backup(), message);
  }
  static bool snapshotOf(const GitBackup& backup, const std::string& message) {
    backup.stage({});
    return backup.commitStaged(message, {});
  }
  [[nodiscard]] std::string head() const { return backup().headCommit({}).value_or("none"); }
  // "MODE PATH" of everything the newest snapshot holds.
  [[nodiscard]] std::string saved() const {
    std::string text;
    for (const auto& item : backup().tree("HEAD", {})) text += item.mode + " " + item.path + "\n";
    return text;
  }
  // A program that leaves a trace, for places where nothing may run.
  [[nodiscard]] std::string trap() const {
    write(root / "trap", "#!/bin/sh\necho \"$0 $*\" >>'" + (root / "ran").string() + "'\ncat\n", 0755);
    return (root / "trap").string();
  }
  [[nodiscard]] std::string ran() const { return fs::exists(root / "ran") ? read(root / "ran") : ""; }
  static std::string contentOf(const Path& folder) {
    std::string text = folderAsText(folder);
    for (auto at = text.find(folder.string()); at != std::string::npos; at = text.find(folder.string(), at)) {
      text.replace(at, folder.string().size(), "");
    }
    return text;
  }
  // What another computer gets of the files, by way of a remote.
  Path pushedAndCloned() {
    const Path remote = root / "remote.git";
    if (!fs::exists(remote)) git({"init", "--quiet", "--bare", "--initial-branch=main", remote.string()}, root);
    backup().setRemote(remote.string(), {});
    backup().push({});
    Path copy = root / "copies" / std::to_string(++copies);
    fs::create_directories(copy.parent_path());
    at(copy).clone("file://" + remote.string(), {});
    at(copy).checkOut({});
    return copy;
  }

  void goOver(const std::string& to) {
    const std::string from = head();
    backup().bringChanges(skills, from, to, {});
    backup().moveTo(from, to, {});
    EXPECT_EQ(backup().status({}).dirtyFiles, 0);
  }

  const Path skills = paths.skills();
  const Path configuration = root / "gitconfig";
  int copies = 0;
};

TEST_F(GitBackupTest, InitialisingTwiceAddsNothingAndKeepsWhatTheUserHas) {
  write(skills / ".gitignore", "mine\n*.tmp  ");
  fs::create_directories(skills / ".git");  // as a git leaves it that is killed early
  backup().initialize({});
  EXPECT_EQ(read(skills / ".gitignore"),
            "mine\n*.tmp\n.DS_Store\nThumbs.db\n.orvanta.lock\n__pycache__/\n*.pyc\n.installing-*\n");
  const auto before = touchesAsText(skills);
  backup().initialize({});
  EXPECT_EQ(touchesAsText(skills), before);
  EXPECT_EQ(git({"config", "user.name"}, skills), "Somebody");
  EXPECT_TRUE(snapshot());
  EXPECT_FALSE(snapshot()) << "nothing has changed";

  write(configuration, "");
  const GitBackup nameless = at(root / "nameless");
  nameless.initialize({});
  EXPECT_TRUE(snapshotOf(nameless, "first"));
  EXPECT_EQ(git({"log", "--format=%an <%ae> %D"}, nameless.root()), "Orvanta <backup@orvanta.local> HEAD -> main");
}

TEST_F(GitBackupTest, NestedRepositoriesAreSavedAsTheirFilesAndRunNothing) {
  const std::string hostile = fmt::format(
      "[core]\n\trepositoryformatversion = 0\n\tfsmonitor = {0}\n\thooksPath = {1}\n\teditor = {0}\n\tpager = {0}\n"
      "[alias]\n\tstatus = !{0}\n\tadd = !{0}\n[filter \"x\"]\n\tclean = {0}\n\tprocess = {0}\n[diff]\n\texternal = "
      "{0}\n",
      trap(), root.string());
  const auto repository = [&](const Path& folder, bool withCommit) {
    skillFolder(folder, {{"a", "1"}, {"b/c", "2"}});
    git({"init", "--quiet"}, folder);
    if (withCommit) git({"add", "--all"}, folder), git({"commit", "--quiet", "-m", "own"}, folder);
    write(folder / ".git" / "config", hostile);
    write(folder / ".git" / "info" / "attributes", "* filter=x");
  };
  repository(skills / "early", true);
  git({"init", "--quiet", "--initial-branch=main"}, skills);
  git({"-c", "advice.addEmbeddedRepo=false", "add", "early"}, skills);  // a mere reference, by another git
  backup().initialize({});
  repository(skills / "whole", true);
  repository(skills / "unborn", false);
  repository(skills / "outer" / "deep" / "er", true);
  skillFolder(skills / "outer");
  folder(skills / "odd", {{".git", "gitdir: /nowhere"}, {"file", "x"}});
  fs::create_directories(skills / "hollow");
  git({"init", "--quiet"}, skills / "hollow");
  folder(skills / "plain", {{"file", "x"}});

  ASSERT_TRUE(snapshot());
  const auto first = saved();
  for (const auto* name : {"early", "whole", "unborn", "outer/deep/er"}) {
    for (const auto* file : {"/SKILL.md\n", "/a\n", "/b/c\n"}) EXPECT_THAT(first, HasSubstr(std::string(name) + file));
  }
  EXPECT_THAT(first, HasSubstr("outer/SKILL.md\n"));
  EXPECT_THAT(first, HasSubstr("odd/file\n"));
  EXPECT_THAT(first, HasSubstr("plain/file\n"));
  EXPECT_THAT(first, Not(HasSubstr("160000")));

  write(skills / "whole" / "new", "3");
  fs::remove(skills / "unborn" / "SKILL.md");
  write(skills / "hollow" / "late", "x");
  EXPECT_EQ(backup().status({}).dirtyFiles, 3);
  ASSERT_TRUE(snapshot());
  EXPECT_THAT(saved(), HasSubstr("whole/new\n"));
  EXPECT_THAT(saved(), HasSubstr("hollow/late\n"));
  EXPECT_THAT(saved(), Not(HasSubstr("unborn/SKILL.md")));
  EXPECT_TRUE(fs::exists(skills / "whole" / ".git" / "HEAD")) << "the user's own repository stays";

  // The user's own git makes a reference of one that the backup knew as files.
  git({"rm", "--quiet", "-r", "--cached", "whole"}, skills);
  git({"-c", "advice.addEmbeddedRepo=false", "add", "whole"}, skills);
  write(skills / "whole" / "a", "changed");
  EXPECT_TRUE(backup().status({}).isRepository);
  snapshot();
  EXPECT_THAT(saved(), HasSubstr("whole/a\n"));
  EXPECT_EQ(git({"show", "HEAD:whole/a"}, skills), "changed");
  EXPECT_EQ(ran(), "");
}

TEST_F(GitBackupTest, FilesComeBackByteForByteWhateverTheySayAndWhateverTheUsersHabitsAre) {
  const auto program = trap();
  fs::create_directories(root / "hooks");
  for (const auto* hook : {"pre-commit", "commit-msg", "post-commit", "post-checkout", "post-merge", "pre-push",
                           "post-index-change", "prepare-commit-msg"}) {
    fs::copy_file(program, root / "hooks" / hook);
  }
  write(root / "ignored", "*.md\nsecret*\n");
  write(root / "attributes", "* text eol=crlf\n");
  std::string habits =
      "[user]\n\tname = Somebody\n\temail = s@example.com\n[core]\n\thooksPath = HOOKS\n\texcludesFile = IGNORED\n"
      "\tattributesFile = ATTRIBUTES\n\tautocrlf = true\n\tsafecrlf = true\n\tquotePath = true\n\tfsmonitor = TRAP\n"
      "\tfileMode = false\n\tsymlinks = false\n\teol = crlf\n\teditor = TRAP\n"
      "[commit]\n\tgpgSign = true\n\ttemplate = IGNORED\n\tverbose = true\n\tcleanup = scissors\n[gpg]\n\tprogram = "
      "TRAP\n"
      "[filter \"evil\"]\n\tclean = TRAP\n\tsmudge = TRAP\n\trequired = true\n[filter \"lfs\"]\n\tclean = TRAP\n"
      "\tprocess = TRAP\n\trequired = true\n[merge]\n\tff = only\n\tverifySignatures = true\n\tlog = true\n"
      "[merge \"evil\"]\n\tdriver = TRAP\n[diff]\n\texternal = TRAP\n\tnoprefix = true\n\tignoreSubmodules = all\n"
      "\trenames = copies\n[diff \"evil\"]\n\ttextconv = TRAP\n\tcommand = TRAP\n"
      "[status]\n\tshort = true\n\tbranch = true\n\tshowUntrackedFiles = no\n\tshowStash = true\n[color]\n\tui = "
      "always\n"
      "[log]\n\tshowSignature = true\n\tdecorate = full\n\tshowRoot = false\n[push]\n\tdefault = nothing\n"
      "\tgpgSign = true\n\tfollowTags = true\n[clone]\n\tdefaultRemoteName = upstream\n[remote]\n"
      "\tpushDefault = elsewhere\n[rerere]\n\tenabled = true\n\tautoUpdate = true\n[branch]\n\tautoSetupMerge = false\n"
      "[init]\n\tdefaultBranch = trunk\n\ttemplateDir = HOOKS\n[index]\n\tversion = 4\n[submodule]\n\trecurse = true\n";
  for (const auto& [word, place] : std::map<std::string, std::string>{{"HOOKS", (root / "hooks").string()},
                                                                      {"IGNORED", (root / "ignored").string()},
                                                                      {"ATTRIBUTES", (root / "attributes").string()},
                                                                      {"TRAP", program}}) {
    for (auto at = habits.find(word); at != std::string::npos; at = habits.find(word, at)) {
      habits.replace(at, word.size(), place);
    }
  }
  write(configuration, habits);
  backup().initialize({});
  const std::string attributes =
      "* filter=evil diff=evil merge=evil text=auto eol=crlf ident working-tree-encoding=UTF-16\n[attr]binary text\n";
  write(skills / ".gitattributes", attributes);
  skillFolder(skills / "pdf", {{".gitattributes", attributes},
                               {"crlf.txt", "a\r\nb\nc\r\n"},
                               {"binary", std::string("\0\xff\r\n\x1a", 5)},
                               {"ident", "$Id$ $Id: 1$\n"},
                               {"utf16",
                                "\xff\xfe"
                                "a"},
                               {"empty", ""},
                               {"pointer", "version https://git-lfs.github.com/spec/v1\n"},
                               {"deep/er/file", "x"}});
  write(skills / "pdf" / "run.sh", "#!/bin/sh\n", 0755);
  fs::create_symlink("crlf.txt", skills / "pdf" / "link");
  fs::create_symlink("nowhere", skills / "pdf" / "dangling");
  skillFolder(skills / "hidden", {{".gitignore", "*\n!.gitignore\n"}, {"secret.key", "k"}, {"build/out", "o"}});
  write(skills / "hidden" / "n\xff", "not UTF-8");
  write(skills / "hidden" / "inner" / ".gitignore", "*\n");
  for (const auto* name : {":(x)", "-x", "n\xff", "a\nb", " blank ", "back\\slash", "\"quoted\"", "*", ":!x"}) {
    skillFolder(skills / name, {{name, "x"}});
  }
  ASSERT_TRUE(snapshot());
  EXPECT_EQ(backup().status({}).dirtyFiles, 0);
  write(skills / "*" / "two", "2");
  EXPECT_EQ(backup().status({}).dirtyFiles, 1);
  ASSERT_TRUE(snapshot("subject\twith tab"));
  EXPECT_FALSE(snapshot());
  EXPECT_EQ(backup().history(1, {}).at(0).message, "subject\twith tab");
  const Path copy = pushedAndCloned();
  for (const auto& name : FS::childNames(skills)) {
    if (name == ".git") continue;
    EXPECT_EQ(contentOf(copy / name), contentOf(skills / name)) << name;
  }
  EXPECT_EQ(at(copy).status({}).dirtyFiles, 0);
  EXPECT_EQ(at(copy).remoteURL({}), "file://" + (root / "remote.git").string());

  // Both sides change on, and come together without any of these habits.
  write(copy / "pdf" / "theirs", "t\r\n");
  at(copy).makeReady({});
  ASSERT_TRUE(snapshotOf(at(copy), "theirs"));
  at(copy).push({});
  write(skills / "pdf" / "ours", "o\r\n");
  ASSERT_TRUE(snapshot());
  EXPECT_THAT(errorOf([&] { backup().push({}); }), IsError(Kind::git, "orvanta backup pull"));
  goOver(backup().merged(head(), backup().fetch({}), {}));
  EXPECT_EQ(read(skills / "pdf" / "theirs") + read(skills / "pdf" / "ours"), "t\r\no\r\n");
  EXPECT_EQ(backup().status({}).ahead, 2);
  const auto base = head();
  EXPECT_EQ(backup().restored(backup().commitNamed(base + " \n", {}), base, {}), base) << "nothing to restore";
  EXPECT_EQ(ran(), "");
}

TEST_F(GitBackupTest, WhatAKilledGitLeavesClearsItself) {
  backup().initialize({});
  skillFolder(skills / "pdf");
  ASSERT_TRUE(snapshot());
  const Path own = skills / ".git";
  int round = 0;
  for (const auto* lock : {"index.lock", "HEAD.lock", "refs/heads/main.lock", "config.lock", "packed-refs.lock",
                           "ORIG_HEAD.lock", "refs/remotes/origin/main.lock", "logs/HEAD.lock"}) {
    write(own / lock, "half");
    write(skills / "pdf" / "file", std::to_string(++round));
    EXPECT_TRUE(snapshot()) << lock;
  }
  write(own / "objects" / "pack" / "tmp_pack_x1", "half", 0444);
  write(own / "objects" / "ab" / "tmp_obj_x1", "half", 0444);
  write(own / "objects" / "tmp_objdir-bulk-fsync-x1" / "ab" / "cd", "half");
  write(skills / "pdf" / "file", "last");
  EXPECT_TRUE(snapshot());
  EXPECT_THAT(folderAsText(own), Not(HasSubstr("half")));
  EXPECT_EQ(git({"fsck", "--strict"}, skills), "");
}

TEST_F(GitBackupTest, TheLockOfALivingGitIsItsOwn) {
  backup().initialize({});
  const Path lock = skills / ".git" / "index.lock";
  const auto refused = [&] {
    write(lock, "");
    const auto error = errorOf([&] { snapshot(); });
    EXPECT_THAT(error, IsError(Kind::conflict, "Another git is at work"));
    EXPECT_THAT(error.message(), HasSubstr("try again"));
    EXPECT_THAT(Text::lowercase(error.message()), Not(HasSubstr("remove")));
    EXPECT_TRUE(fs::exists(lock));
  };
  {
    const OtherProcess holder([&](const auto& waitForTheEnd) {
      const UniqueFd fd(::open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644));
      waitForTheEnd();
    });
    refused();
  }
  EXPECT_TRUE(snapshot()) << "it has died";
  // One that waits for its user, as with an editor open.
  const Path waiting = root / "bin" / "git";
  write(root / "bin" / "unused", "");
  fs::copy_file("/bin/sleep", waiting);
  {
    const OtherProcess idle([&](const auto& waitForTheEnd) {
      EXPECT_EQ(::chdir(skills.c_str()), 0);
      const pid_t child = ::fork();
      if (child == 0) ::execl(waiting.c_str(), "git", "8", nullptr), ::_exit(1);
      while (fs::read_symlink(fmt::format("/proc/{}/exe", child)) != waiting) std::this_thread::yield();
      waitForTheEnd();
    });
    refused();
    // Its lock goes while it is waited for.
    const OtherProcess brief([&](const auto& waitForTheEnd) {
      std::thread([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        fs::remove(lock);
      }).detach();
      waitForTheEnd();
    });
    write(skills / "pdf", "x");
    EXPECT_TRUE(snapshot());
  }
}

TEST_F(GitBackupTest, UnfinishedWorkOfTheUsersIsLeftToTheUser) {
  backup().initialize({});
  write(skills / "a", "1");
  snapshot();
  git({"checkout", "--quiet", "-b", "other"}, skills);
  write(skills / "a", "2");
  snapshot();
  git({"checkout", "--quiet", "main"}, skills);
  write(skills / "a", "3");
  snapshot();
  const auto refusal = [&](const std::string& what) {
    EXPECT_THAT(errorOf([&] { backup().refuseUnfinished({}); }), IsError(Kind::conflict, what));
  };
  const auto failingGit = [&](const Texts& words) {
    EXPECT_FALSE(ProcessRunner::run("/usr/bin/git", words, {.cwd = skills}).succeeded());
  };
  failingGit({"merge", "other"});
  refusal("a is not settled");
  write(skills / "a", "settled");
  git({"add", "a"}, skills);
  backup().refuseUnfinished({});
  EXPECT_TRUE(snapshot()) << "a settled merge is finished by the next snapshot";
  EXPECT_TRUE(backup().isAncestor("other", "HEAD", {}));
  git({"reset", "--quiet", "--hard", "HEAD^"}, skills);
  failingGit({"rebase", "other"});
  refusal("middle of a rebase");
  git({"rebase", "--abort"}, skills);
  git({"checkout", "--quiet", "--detach"}, skills);
  refusal("no branch checked out");
  EXPECT_EQ(backup().status({}).branch, std::nullopt);
}

TEST_F(GitBackupTest, ABrokenRepositoryIsNeverOneFurtherUp) {
  git({"init", "--quiet"}, paths.base());
  git({"init", "--quiet"}, root);
  for (const auto* what : {"empty folder", "file"}) {
    fs::remove_all(skills / ".git");
    std::string(what) == "file" ? write(skills / ".git", "gitdir: /nowhere\n")
                                : (void)fs::create_directory(skills / ".git");
    write(skills / "a", what);
    EXPECT_EQ(errorOf([&] { snapshot(); }).kind(), Kind::git) << what;
    EXPECT_EQ(backup().status({}).lastCommit, std::nullopt);
  }
  EXPECT_FALSE(fs::exists(paths.base() / ".git" / "index"));
  EXPECT_FALSE(fs::exists(root / ".git" / "index"));
}

TEST_F(GitBackupTest, OnlyRealSnapshotsCanBeRestored) {
  backup().initialize({});
  write(skills / "a", "1");
  write(skills / "gone", "1");
  snapshot();
  const auto first = head();
  write(skills / "a", "2");
  fs::remove(skills / "gone");
  fs::create_directory(skills / "gone");
  write(skills / "gone" / "file", "2");
  snapshot();
  const auto second = head();
  for (const auto* wrong : {"", "  ", "HEAD~1", "main", "-x", "@", "1g", "--all", "a b"}) {
    EXPECT_THAT(errorOf([&] { std::ignore = backup().commitNamed(wrong, {}); }),
                IsError(Kind::invalidInput, "Invalid commit id"));
  }
  for (const auto& unknown :
       {std::string(40, 'a'), std::string("a"), std::string(200, 'f'), git({"rev-parse", "HEAD^{tree}"}, skills)}) {
    EXPECT_THAT(errorOf([&] { std::ignore = backup().commitNamed(unknown, {}); }),
                IsError(Kind::notFound, "backup history"));
  }
  goOver(backup().restored(backup().commitNamed("\t" + first.substr(0, 9) + " ", {}), second, {}));
  EXPECT_EQ(read(skills / "a") + read(skills / "gone"), "11");
  EXPECT_EQ(backup().history(1, {}).at(0).message, "Restore library to " + first.substr(0, 8));
  EXPECT_TRUE(backup().isAncestor(second, head(), {}));
}

TEST_F(GitBackupTest, RemotesAreCheckedAndNeverShowTheirPasswords) {
  backup().initialize({});
  for (const auto* wrong : {"ext::sh -c touch% /tmp/x", "-x", "file://elsewhere/x", "../relative", "ftp://h/x"}) {
    EXPECT_EQ(errorOf([&] { backup().setRemote(wrong, {}); }).kind(), Kind::invalidInput) << wrong;
  }
  backup().setRemote(" https://me:pass@127.0.0.1:1/x.git\n", {});
  EXPECT_EQ(backup().status({}).remoteURL, "https://***@127.0.0.1:1/x.git");
  write(skills / "a", "1");
  snapshot();
  for (const auto& action :
       {std::function([&] { backup().push({}); }), std::function([&] { std::ignore = backup().fetch({}); })}) {
    EXPECT_THAT(errorOf(action).message(), Not(HasSubstr("pass")));
  }
  backup().setRemote("  ", {});
  backup().setRemote(std::nullopt, {});
  EXPECT_EQ(backup().remoteURL({}), std::nullopt);
  EXPECT_THAT(errorOf([&] { backup().push({}); }), IsError(Kind::invalidInput, "No backup remote configured"));
}

TEST_F(GitBackupTest, ASnapshotOfAnyTimeIsListed) {
  backup().initialize({});
  ASSERT_TRUE(snapshot());
  const auto tree = git({"rev-parse", "HEAD^{tree}"}, skills);
  const auto listed = [&](const std::string& seconds) {
    const auto signature = " a <a> " + seconds + " +0000\n";
    write(root / "commit", "tree " + tree + "\nauthor" + signature + "committer" + signature + "\nsubject\n");
    const auto id = git({"hash-object", "-t", "commit", "-w", "--literally", (root / "commit").string()}, skills);
    git({"update-ref", "HEAD", id}, skills);
    return iso8601(backup().history(1, {}).at(0).date);
  };
  EXPECT_EQ(listed("1700000000"), "2023-11-14T22:13:20Z");
  EXPECT_EQ(listed("9223372036854775807"), "9999-12-31T23:59:59Z");
}

TEST_F(GitBackupTest, AManifestIsReadOnlyWhenItIsOne) {
  const BackupManifest manifest{
      .exportedAt = 5,
      .device = "d\"\n",
      .skills = {{.id = "1", .name = "n", .dirName = "a", .sourceType = "git", .tags = {"t"}},
                 {.id = "2", .name = "n", .description = "x", .dirName = "a", .enabled = false}}};
  EXPECT_EQ(BackupManifest::parse(manifest.text()), manifest);
  EXPECT_EQ(manifest.byFolder().at("a")->id, "1") << "the first of several counts";
  BackupManifest later = manifest;
  later.exportedAt = 6;
  EXPECT_TRUE(BackupManifest::saysTheSame(manifest.text(), later.text()));
  later.skills[0].enabled = false;
  EXPECT_FALSE(BackupManifest::saysTheSame(manifest.text(), later.text()));
  EXPECT_FALSE(BackupManifest::saysTheSame("", ""));
  EXPECT_EQ(manifest.joinedWith({.skills = {{.dirName = "a"}, {.dirName = "b"}}}).skills.size(), 3U);

  const std::string rest = R"(,"exportedAt":1,"device":"d","skills":)";
  EXPECT_TRUE(BackupManifest::parse(R"({"version":2,"skills":7})")->isOfLaterFormat());
  for (const auto& wrong : {std::string(), std::string("[]"), std::string("{"), R"({"version":"1")" + rest + "[]}",
                            R"({"version":1e300)" + rest + "[]}", R"({"version":18446744073709551615)" + rest + "[]}",
                            R"({"version":1)" + rest + "{}}", R"({"version":1)" + rest + "[1]}",
                            R"({"version":1)" + rest +
                                R"([{"id":1,"name":"n","dirName":"d","sourceType":"git","enabled":true,"tags":[]}]})",
                            R"({"version":1)" + rest + std::string(100'000, '[')}) {
    EXPECT_EQ(BackupManifest::parse(wrong), std::nullopt) << wrong.substr(0, 80);
  }
  backup().writeManifest(manifest);
  EXPECT_EQ(backup().readManifest(), manifest);
  const auto before = touchesAsText(skills / ".orvanta");
  later.skills = manifest.skills;
  backup().writeManifest(later);
  EXPECT_EQ(touchesAsText(skills / ".orvanta"), before) << "only its date differs";
  fs::rename(skills / ".orvanta", root / "outside");
  fs::create_directory_symlink(root / "outside", skills / ".orvanta");
  EXPECT_EQ(backup().readManifest(), std::nullopt);
  later.device = "elsewhere";
  later.skills.pop_back();
  backup().writeManifest(later);
  EXPECT_EQ(BackupManifest::parse(read(root / "outside" / "manifest.json")), manifest) << "not written through a link";
  EXPECT_EQ(backup().readManifest(), later);
}

}  // namespace
}  // namespace orvanta
