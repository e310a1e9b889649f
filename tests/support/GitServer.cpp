#include "tests/support/GitServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundations/Text.h"
#include "platform/ProcessRunner.h"
#include "tests/support/WebServer.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

std::string runTool(const std::string& name, const std::vector<std::string>& arguments,
                    const std::optional<fs::path>& cwd = std::nullopt) {
  const auto result = ProcessRunner::run(ProcessRunner::which(name).value_or(name), arguments, {.cwd = cwd});
  EXPECT_TRUE(result.succeeded()) << name << " " << Text::join(arguments, " ") << ": " << result.failureText();
  return std::string(Text::trim(result.standardOutput));
}

void writeFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// The server takes its sockets over as services do: those that listen already, at descriptors 3 and 4.
[[noreturn]] void becomeServer(int port, int securePort, const fs::path& configuration) {
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
  const int first = ::fcntl(port, F_DUPFD, 10);
  const int second = ::fcntl(securePort, F_DUPFD, 10);
  ::dup2(first, 3);
  ::dup2(second, 4);
  ::close(first);
  ::close(second);
  ::execl("/bin/sh", "sh", "-c", R"(PATH=$PATH:/usr/sbin LISTEN_FDS=2 LISTEN_PID=$$ exec lighttpd -D -f "$0")",
          configuration.c_str(), nullptr);
  ::_exit(127);
}

}  // namespace

GitServer::GitServer(const Path& root) : root_(root) {
  ::setenv("GIT_CONFIG_GLOBAL", configuration().c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  for (const auto* own : {"GIT_SSL_CAINFO", "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(own);
  }
  fs::create_directories(root_ / "repositories");
  writeFiles();
  Certificate::make(root_, "github.com");
  start();
}

void GitServer::writeFiles() const {
  writeFile(configuration(), fmt::format(R"([user]
	name = Somebody
	email = somebody@example.com
[http]
	sslCAInfo = {}
[url "{}"]
	insteadOf = https://github.com/
)",
                                         certificate().string(), address()));

  // The value is "reader" and "p@ss/word", joined and encoded as the header wants them.
  writeFile(root_ / "answer", fmt::format(R"(#!/bin/sh
echo "$REQUEST_METHOD $REQUEST_SCHEME://$HTTP_HOST$REQUEST_URI [$HTTP_AUTHORIZATION]" >>'{0}/requests'
case $PATH_INFO in
  /private/*)
    if [ "$HTTP_AUTHORIZATION" != 'Basic cmVhZGVyOnBAc3Mvd29yZA==' ]; then
      printf 'Status: 401 Unauthorized\r\nWWW-Authenticate: Basic realm="private"\r\n\r\n'
      exit
    fi ;;
esac
export GIT_HTTP_EXPORT_ALL=1 GIT_PROJECT_ROOT='{0}/repositories' GIT_CONFIG_NOSYSTEM=1
exec '{1}/git-http-backend' 2>>'{0}/errors'
)",
                                          root_.string(), runTool("git", {"--exec-path"})));
  fs::permissions(root_ / "answer", fs::perms::owner_all);

  writeFile(root_ / "server.conf", fmt::format(R"(server.modules = ("mod_alias", "mod_cgi", "mod_openssl")
server.systemd-socket-activation = "enable"
server.document-root = "{0}/repositories"
server.errorlog = "{0}/errors"
alias.url = ("" => "{0}/answer")
cgi.assign = ("" => "")
$SERVER["socket"] == "127.0.0.1:{1}" {{
  ssl.engine = "enable"
  ssl.pemfile = "{2}"
  ssl.privkey = "{0}/github.com.key"
}}
$HTTP["url"] =~ "^/slow/" {{ connection.kbytes-per-second = 64 }}
)",
                                               root_.string(), securePort(), certificate().string()));
}

void GitServer::start() {
  std::fflush(nullptr);
  server_ = ::fork();
  if (server_ == 0) becomeServer(port_.socket(), securePort_.socket(), root_ / "server.conf");
  port_.close();
  securePort_.close();
}

void GitServer::stop() {
  if (server_ <= 0) return;
  ::kill(server_, SIGTERM);
  ::waitpid(server_, nullptr, 0);
  server_ = -1;
}

std::string GitServer::git(const std::string& repository, const std::vector<std::string>& arguments) {
  return runTool("git", arguments, folder(repository));
}

std::string GitServer::commit(const std::string& repository, const Files& files, const std::string& branch) {
  if (!fs::exists(folder(repository))) {
    fs::create_directories(folder(repository));
    git(repository, {"init", "--quiet", "--initial-branch=main"});
  }
  const bool isNew = git(repository, {"branch", "--list", branch}).empty();
  if (branch != "main") git(repository, {"checkout", "--quiet", isNew ? "-b" : "-q", branch});
  for (const auto& [path, content] : files) writeFile(folder(repository) / path, content);
  git(repository, {"add", "--all"});
  git(repository, {"commit", "--quiet", "--allow-empty", "--message=change"});
  auto id = git(repository, {"rev-parse", "HEAD"});
  if (branch != "main") git(repository, {"checkout", "--quiet", "main"});
  return id;
}

void GitServer::openForPushing(const std::string& repository) {
  fs::create_directories(folder(repository));
  git(repository, {"init", "--quiet", "--bare", "--initial-branch=main"});
  git(repository, {"config", "http.receivepack", "true"});
}

std::string GitServer::requests() const {
  std::ifstream file(root_ / "requests", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

}  // namespace orvanta
