#include "sources/GitClient.h"

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "foundations/Text.h"
#include "tests/support/GitServer.h"
#include "tests/support/Sandbox.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using Kind = SkillsError::Kind;

class GitClientTest : public Sandbox {
 protected:
  GitClient client(const std::string& token = "", const std::string& proxy = "") {
    return GitClient({.proxyURL = proxy,
                      .githubToken = [token] { return token; },
                      .temp = user.temp,
                      .onCommand = [this](const auto& command) { commands += command.commandLine + "\n"; }});
  }
  static ParsedGitSource source(const std::string& url, const std::optional<std::string>& branch = std::nullopt) {
    return {url, url, branch, std::nullopt};
  }
  // What a clone of the source holds, as it would be installed.
  std::string cloned(const ParsedGitSource& source) {
    return client().withCheckout(source, {}, [this](const Path& checkout) {
      fs::remove_all(checkout / ".git");
      fs::rename(checkout, root / "taken");
      auto text = folderAsText(root / "taken");
      fs::remove_all(root / "taken");
      return text;
    });
  }
  [[nodiscard]] bool tempIsEmpty() const { return fs::is_empty(user.temp); }

  GitServer server{root / "server"};
  std::string commands;
};

// The command lines of the processes of this machine that speak of something, as every user may read them.
std::string commandLinesWith(const std::string& text) {
  std::string lines;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    const std::string line(std::istreambuf_iterator<char>(file), {});
    if (line.find(text) != std::string::npos) lines += line + "\n";
  }
  return lines;
}

TEST_F(GitClientTest, ACheckoutIsTheLastCommitOfItsBranchOrTag) {
  const auto first = server.commit("o/r", {{"file", "1"}});
  server.git("o/r", {"tag", "--annotate", "--message=first", "v1"});
  const auto last = server.commit("o/r", {{"file", "2"}});
  const auto next = server.commit("o/r", {{"file", "3"}}, "next/big");
  server.git("o/r", {"tag", "next/big", first});
  server.git("o/r", {"update-ref", "refs/aaa/refs/heads/main", first});

  struct Case {
    std::optional<std::string> branch;
    std::string revision;
    std::optional<std::string> current;
    std::string content;
  };
  const std::vector<Case> cases = {{{}, last, "main", "2"},
                                   {"main", last, "main", "2"},
                                   {"v1", first, {}, "1"},
                                   {"next/big", next, "next/big", "3"}};
  // As in a hook of another repository.
  ::setenv("GIT_DIR", (root / "nowhere").c_str(), 1);
  for (const auto& expected : cases) {
    EXPECT_EQ(client().remoteHead(server.url("o/r"), expected.branch, {}), expected.revision);
    client().withCheckout(source("https://github.com/o/r", expected.branch), {}, [&](const Path& checkout) {
      EXPECT_EQ(client().headRevision(checkout, {}), expected.revision);
      EXPECT_EQ(client().currentBranch(checkout, {}), expected.current);
      EXPECT_EQ(read(checkout / "file"), expected.content);
    });
  }
  ::unsetenv("GIT_DIR");
  for (const std::string absent : {"v", "mai", "ma*", "heads/main"}) {
    EXPECT_THAT(errorOf([&] { (void)client().remoteHead(server.url("o/r"), absent, {}); }),
                IsError(Kind::git, "Remote has no " + absent + " ref"));
  }
  EXPECT_THAT(commands,
              HasSubstr("git clone --depth 1 --quiet --no-tags --no-checkout --branch v1 -- https://github.com/o/r "));
}

TEST_F(GitClientTest, TheTemporaryFolderGoesHoweverTheWorkEnds) {
  server.commit("o/r", {{"file", "1"}});
  Path seen;
  const auto seeing = [&](const Path& checkout) {
    seen = checkout;
    EXPECT_TRUE(fs::exists(checkout / "file"));
    EXPECT_EQ(fs::status(checkout.parent_path()).permissions(), fs::perms::owner_all);
    return 7;
  };
  EXPECT_EQ(client().withCheckout(source(server.url("o/r")), {}, seeing), 7);
  EXPECT_THAT(seen.parent_path().filename().string(), testing::StartsWith("orvanta-clone-"));
  EXPECT_TRUE(tempIsEmpty());

  EXPECT_THAT(errorOf([&] {
                client().withCheckout(source(server.url("o/r")), {},
                                      [](const Path&) { throw SkillsError::io("body"); });
              }),
              IsError(Kind::io, "body"));
  EXPECT_THAT(errorOf([&] { client().withCheckout(source(server.url("o/absent")), {}, seeing); }),
              IsError(Kind::git, "git clone failed: "));
  EXPECT_TRUE(tempIsEmpty());
}

TEST_F(GitClientTest, AStopEndsACloneWithinASecondAndLeavesNothing) {
  server.commit("slow/r", {});
  // Random, so that it cannot be packed small.
  ASSERT_TRUE(ProcessRunner::run("/bin/sh", {"-c", "head -c 20000000 /dev/urandom >\"$0\"",
                                             (server.folder("slow/r") / "large").string()})
                  .succeeded());
  server.commit("slow/r", {});

  std::stop_source stop;
  std::chrono::steady_clock::time_point requested;
  const std::jthread impatient([&] {
    while (server.requests().find("POST") == std::string::npos) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    requested = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  const auto neverReached = [](const Path&) { FAIL(); };
  EXPECT_THAT(errorOf([&] {
                client().withCheckout(source(server.url("slow/r")), {stop.get_token(), {}}, neverReached);
              }),
              IsError(Kind::git, "git clone was stopped"));
  EXPECT_LT(std::chrono::steady_clock::now() - requested, 1s);
  EXPECT_TRUE(tempIsEmpty());
}

TEST_F(GitClientTest, AServerThatStallsOrRefusesIsAnErrorWithoutCredentials) {
  LoopbackPort silent;
  const auto url = "http://me:s3cret@127.0.0.1:" + std::to_string(silent.number()) + "/o/r";
  const auto lookUp = [&] { client().runChecked({"ls-remote", "--", url}, {.remote = url, .timeout = 300ms}, {}); };
  EXPECT_EQ(errorOf(lookUp), SkillsError::git("git ls-remote failed: timed out"));

  silent.close();
  EXPECT_THAT(errorOf(lookUp), IsError(Kind::git, "git ls-remote failed: fatal: unable to access 'http://127.0.0.1:"));

  server.commit("o/r", {});
  const auto askForFile = [&] { client().runChecked({"checkout", "--", url}, {.cwd = server.folder("o/r")}, {}); };
  const auto echoed = errorOf(askForFile).message();
  EXPECT_THAT(echoed, HasSubstr("git checkout failed: error: pathspec 'http://***@127.0.0.1"));
  EXPECT_THAT(commands, HasSubstr("git checkout -- http://***@127.0.0.1"));
  EXPECT_THAT(echoed + commands, Not(HasSubstr("s3cret")));
}

TEST_F(GitClientTest, WhatIsWrongBeforehandNeverReachesGit) {
  for (const std::string branch : {"-x", "--upload-pack=touch"}) {
    EXPECT_THAT(errorOf([&] { (void)client().remoteHead(server.url("o/r"), branch, {}); }),
                IsError(Kind::invalidInput, branch));
    EXPECT_THAT(errorOf([&] { client().shallowClone(server.url("o/r"), branch, root / "x", {}); }),
                IsError(Kind::invalidInput, branch));
  }
  EXPECT_THAT(errorOf([&] { client().withCheckout(source("/etc"), {}, [](const Path&) {}); }),
              IsError(Kind::invalidInput, "URL scheme not allowed"));
  const GitClient missing({.executable = root / "no-git"});
  EXPECT_FALSE(missing.isAvailable());
  EXPECT_THAT(errorOf([&] { (void)missing.headRevision(root, {}); }),
              IsError(Kind::git, "git is not installed (expected at " + (root / "no-git").string() + ")."));
  EXPECT_THAT(commands, IsEmpty());
}

TEST_F(GitClientTest, CredentialsInAnAddressReachTheirServerAndNobodyElse) {
  const auto id = server.commit("private/r", {{"file", "1"}});
  std::ofstream(server.configuration(), std::ios::app)
      << "[credential]\n\thelper = store --file=" << (root / "kept").string() << "\n";
  const auto address = server.url("private/r").substr(std::string("http://").size());
  const auto with = [&](const std::string& credentials) { return "http://" + credentials + "@" + address; };
  for (const std::string credentials : {"reader:p%40ss%2Fword", "reader:p@ss%2fword"}) {
    EXPECT_EQ(client().remoteHead(with(credentials), std::nullopt, {}), id);
    EXPECT_THAT(cloned(source(with(credentials))), HasSubstr("file"));
  }
  EXPECT_FALSE(fs::exists(root / "kept")) << "the user's helper was told the password";
  for (const std::string credentials : {"reader:wrong", "reader"}) {
    EXPECT_THAT(errorOf([&] { (void)client().remoteHead(with(credentials), std::nullopt, {}); }),
                IsError(Kind::git, "Authentication failed"));
  }
  write(root / "kept", "http://reader:p%40ss%2fword@" + address.substr(0, address.find('/')) + "\n", 0600);
  EXPECT_EQ(client().remoteHead(with("reader"), std::nullopt, {}), id) << "the user's helper knows the password";
  EXPECT_THAT(commands, Not(HasSubstr("reader")));
}

TEST_F(GitClientTest, NoSecretIsVisibleInTheListOfProcesses) {
  const LoopbackPort silent;
  const auto host = "127.0.0.1:" + std::to_string(silent.number());
  std::stop_source stop;
  std::string seen;
  std::jthread looker([&] {
    while (seen.find("remote-http") == std::string::npos) seen = commandLinesWith(host);
    stop.request_stop();
  });
  const auto url = "http://reader:s3cret@" + host + "/github.com/r";
  const auto proxy = "http://reader:s3cret@" + host;
  EXPECT_THAT(errorOf([&] {
                (void)client("s3cret", proxy).remoteHead(url, "main", {stop.get_token(), {}});
              }),
              IsError(Kind::git, "stopped"));
  looker.join();
  for (const std::string secret : {"s3cret", "Authorization"}) EXPECT_THAT(seen + commands, Not(HasSubstr(secret)));
}

TEST_F(GitClientTest, ARepositoryIsReadWithoutRunningOrFetchingAnythingElse) {
  const auto trap = (root / "sprung").string();
  write(root / "hooks" / "post-checkout", "#!/bin/sh\necho hook >>" + trap + "\n", 0755);
  write(root / "template" / "info" / "attributes", "text eol=crlf\n");
  const auto habits = fmt::format(
      "[core]\n\thooksPath = {0}/hooks\n\tautocrlf = true\n\tsymlinks = false\n[init]\n\ttemplateDir = {0}/template\n"
      "[filter \"lfs\"]\n\tsmudge = \"echo smudge >>{1}; cat\"\n\tprocess = \"echo process >>{1}\"\n\trequired = true\n"
      "[submodule]\n\trecurse = true\n[protocol]\n\tallow = always\n[url \"ext::touch {1} \"]\n\tinsteadOf = "
      "ssh://run/\n",
      root.string(), trap);
  const auto part = server.commit("o/part", {{"inner", ""}});
  server.commit("o/r",
                {{".gitattributes", "*.bin filter=lfs\n"},
                 {"large.bin", "a pointer"},
                 {"text", "line\n"},
                 {".gitmodules", "[submodule \"part\"]\n\tpath = part\n\turl = " + server.url("o/part") + "\n"}});
  fs::create_symlink("text", server.folder("o/r") / "link");
  server.git("o/r", {"update-index", "--add", "--cacheinfo", "160000," + part + ",part"});
  server.commit("o/r", {});
  std::ofstream(server.configuration(), std::ios::app) << habits;

  const auto content = cloned(source(server.url("o/r")));
  EXPECT_THAT(content, HasSubstr("\ntext: file 0644 line\n\n"));
  EXPECT_THAT(content, HasSubstr("\nlarge.bin: file 0644 a pointer\n"));
  EXPECT_THAT(content, HasSubstr("\nlink: link -> text\n"));
  EXPECT_THAT(content, Not(HasSubstr("inner")));
  EXPECT_THAT(errorOf([&] { (void)client().remoteHead("ssh://run/x/y", std::nullopt, {}); }),
              IsError(Kind::git, "not allowed"));
  EXPECT_FALSE(fs::exists(trap)) << read(trap);
}

// A few objects that stand for 210,000 files.
TEST_F(GitClientTest, ABoundlessOrEmptyRepositoryIsNotCheckedOut) {
  GitServer::Files files;
  for (int i = 0; i < 21; ++i) files["f" + std::to_string(i)] = "x";
  server.commit("o/r", files);
  for (int level = 0; level < 4; ++level) {
    const auto tree = server.git("o/r", {"write-tree"});
    server.git("o/r", {"read-tree", "--empty"});
    for (int i = 0; i < 10; ++i) server.git("o/r", {"read-tree", "--prefix=d" + std::to_string(i) + "/", tree});
  }
  const auto tree = server.git("o/r", {"write-tree"});
  server.git("o/r", {"update-ref", "HEAD", server.git("o/r", {"commit-tree", "-m", "large", tree})});
  EXPECT_THAT(errorOf([&] { cloned(source(server.url("o/r"))); }), IsError(Kind::git, "too large"));
  fs::create_directories(server.folder("o/empty"));
  server.git("o/empty", {"init", "--quiet"});
  EXPECT_THAT(errorOf([&] { cloned(source(server.url("o/empty"))); }), IsError(Kind::git, "is empty"));
  EXPECT_TRUE(fs::is_empty(user.temp));
}

TEST_F(GitClientTest, NamesThatLeadOutOfACheckoutAreRefused) {
  server.commit("o/r", {{"file", "x"}});
  const auto tree = server.git("o/r", {"rev-parse", "HEAD^{tree}"});
  for (const std::string name : {"..", ".git", "."}) {
    write(server.folder("o/r") / ".git" / "evil", "040000 tree " + tree + "\t" + name + "\n");
    const auto hostile = ProcessRunner::run("/bin/sh", {"-c", "git mktree <.git/evil"}, {.cwd = server.folder("o/r")});
    const auto evilTree = std::string(Text::trim(hostile.standardOutput));
    const auto commit = server.git("o/r", {"commit-tree", "-m", "evil", evilTree});
    server.git("o/r", {"update-ref", "refs/heads/main", commit});
    EXPECT_THAT(errorOf([&] { (void)cloned(source(server.url("o/r"))); }), IsError(Kind::git, "git reset failed: "))
        << name;
  }
  EXPECT_TRUE(tempIsEmpty());
}

}  // namespace
}  // namespace orvanta
