// The community directory, by the words of the command line alone.

#include "tests/e2e/Program.h"
#include "tests/support/GitServer.h"
#include "tests/support/WebServer.h"

namespace orvanta {

using testing::AllOf;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

class Market : public Program {
 protected:
  Market() {
    environment["GIT_CONFIG_GLOBAL"] = server.configuration();
    environment["GIT_CONFIG_NOSYSTEM"] = "1";
    server.commit("acme/skills", {{"skills/pdf/SKILL.md", "---\nname: PDF\n---\n"}});
    const std::string list = R"([{"source":"acme/skills","skillId":"pdf","name":"PDF\u001b[31m","installs":1234567},)"
                             R"({"source":"acme/skills","skillId":"lint","name":"Lint","installs":999}])";
    directory.serve("/api/search", list, "application/json");
    directory.serve("/trending",
                    R"(<script id="__NEXT_DATA__" type="application/json">{"props":{"pageProps":{"skills":)" + list +
                        "}}}</script>",
                    "text/html");
    directory.serve("/", "<p>nothing</p>", "text/html");
    EXPECT_EQ(orvanta({"config", "set", "plazza_url", directory.url("/")}).status, 0);
  }

  GitServer server{root / "server"};
  WebServer directory;
};

TEST_F(Market, IsSearchedAndInstalledFrom) {
  const auto found = orvanta({"search", "pdf", "forms"});
  EXPECT_THAT(found.out, AllOf(HasSubstr("acme/skills/pdf"), HasSubstr("1,234,567"), HasSubstr(" 999"),
                               Not(HasSubstr("installed")), Not(HasSubstr("\x1b"))));
  EXPECT_THAT(found.err, HasSubstr("orvanta install plazza:OWNER/REPO/SKILL"));
  EXPECT_EQ(json({"search", "pdf", "--limit", "1"}).size(), 1U);
  EXPECT_EQ(json({"top", "trending"})[1]["skillId"], "lint");
  EXPECT_EQ(json({"top"}), Json::array());
  EXPECT_THAT(orvanta({"top"}).out, HasSubstr("lists no skills"));
  EXPECT_EQ(orvanta({"top", "cold"}).status, 2);
  EXPECT_EQ(orvanta({"search", "pdf", "--limit", "101"}).status, 2);

  EXPECT_EQ(json({"install", "plazza:acme/skills/pdf", "--dry-run"})[0]["action"], "place");
  EXPECT_EQ(json({"install", "plazza:acme/skills/pdf", "--name", "reader"})["installed"][0]["record"]["name"],
            "reader");
  EXPECT_EQ(json({"list", "--source", "plazza"}).size(), 1U);
  EXPECT_THAT(orvanta({"top", "trending", "--refresh"}).out,
              AllOf(ContainsRegex("pdf +1,234,567 +installed"), Not(ContainsRegex("999 +installed"))));

  for (const std::string word : {"plazza:", "plazza:acme/skills", "plazza:acme//pdf", "plazza:a/b/c/d"}) {
    const auto refused = orvanta({"install", word});
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("write plazza:OWNER/REPO/SKILL"));
  }
  EXPECT_EQ(orvanta({"install", "plazza:acme/skills/pdf", "--path", "x"}).status, 2);
  EXPECT_THAT(orvanta({"install", "plazza:acme/skills/gone"}).err, HasSubstr("'gone' not found in acme/skills"));
}

TEST_F(Market, LiesWhereTheSettingSays) {
  EXPECT_EQ(json({"config", "get", "plazza_url"})["value"], directory.url("/"));
  const auto refused = orvanta({"config", "set", "plazza_url", "https://user:secret@host"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, AllOf(HasSubstr("not the address of a directory"), Not(HasSubstr("secret"))));
  for (const std::string proxy : {"http://me:secret@/x y", "me:secret@host:80", "foo://me:secret@host"}) {
    const auto unusable = orvanta({"config", "set", "proxy_url", proxy});
    EXPECT_EQ(unusable.status, 1);
    EXPECT_THAT(unusable.err, AllOf(HasSubstr("***@"), HasSubstr("socks5h"), Not(HasSubstr("secret"))));
  }
  EXPECT_EQ(orvanta({"config", "set", "plazza_url", directory.url("/gone")}).status, 0);
  const auto failed = orvanta({"-v", "search", "pdf"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err,
              AllOf(HasSubstr("Plazza search failed (404)"), HasSubstr("/gone/api/search?q=pdf&limit=100")));
  EXPECT_EQ(orvanta({"config", "unset", "plazza_url"}).status, 0);
  EXPECT_EQ(json({"config", "get", "plazza_url"})["value"], "https://plazza.example");
}

}  // namespace orvanta
