// Skills that web sites publish: finding and installing them, and what a hostile site cannot do.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "content/ContentHash.h"
#include "files/FS.h"
#include "foundations/ModelsJSON.h"
#include "platform/ProcessRunner.h"
#include "tests/support/Loopback.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WebServer.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Action = PlannedStep::Action;
using Kind = SkillsError::Kind;
using Texts = std::vector<std::string>;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;

class SiteInstallationTest : public Sandbox {
 protected:
  SiteInstallationTest() {
    for (const auto* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "NO_PROXY"}) ::unsetenv(name);
    ::setenv("SSL_CERT_FILE", certificate.certificate.c_str(), 1);
  }
  void TearDown() override { EXPECT_TRUE(!fs::exists(user.temp) || fs::is_empty(user.temp)); }

  static std::string skill(const std::string& name) { return "---\nname: " + name + "\n---\n"; }
  static std::string digestOf(const std::string& text) { return "sha256:" + ContentHash::sha256Hex(text); }
  static std::string at(const std::string& path) { return "/.well-known/agent-skills/" + path; }
  [[nodiscard]] std::string domain() const { return "127.0.0.1:" + std::to_string(server.port()); }

  // The site publishes these entries.
  void publish(const std::string& entries) { server.serve(at("index.json"), "{\"skills\":[" + entries + "]}"); }
  WellKnownIndex index(const OperationContext& context = {}) { return engine().fetchWellKnown(domain(), context); }
  InstallReport installAll() {
    const auto all = index();
    return engine().installWellKnown(all, all.entries, {}, {});
  }
  // What is wrong with the one entry that the site publishes.
  std::string errorOfAll() {
    const auto report = installAll();
    EXPECT_TRUE(report.installed.empty());
    return report.errors.size() == 1 ? report.errors[0] : "";
  }
  std::string archiveOf(const Files& files) const {
    const auto file = root / "packed.zip";
    folder(root / "packed", files);
    RunOptions options;
    options.cwd = root / "packed";
    EXPECT_TRUE(ProcessRunner::run("/usr/bin/zip", {"-q", "-r", "-y", file.string(), "."}, options).succeeded());
    return read(file);
  }

  const Certificate certificate = Certificate::make(root, "*.site.invalid");
  WebServer server{certificate};
};

TEST_F(SiteInstallationTest, EveryFormIsInstalledWithItsSource) {
  const auto packed = archiveOf({{"inner/SKILL.md", "nameless"}, {"inner/run.sh", "x"}});
  server.serve(at("pdf/SKILL.md"), skill("pdf"));
  server.serve(at("pdf/a b/100%41#.txt"), "percent");
  server.serve(at("pdf/extra.md"), "extra");
  server.serve(at("docx/SKILL.md"), skill("docx"));
  server.serve(at("docx/tool.py"), "run");
  server.serve("/elsewhere/packed.zip", packed, "application/zip");
  publish(fmt::format(
      R"({{"name":"pdf","files":["pdf/SKILL.md",{{"path":"pdf/a b/100%41#.txt","digest":"{}"}}]}},
         {{"name":"docx","files":["tool.py","SKILL.md"]}},
         {{"name":"text","skill-md":"---\nname: text\n---\n"}},
         {{"name":"typed","type":"skill-md","url":"pdf/SKILL.md","digest":"{}","files":["extra.md","SKILL.md"]}},
         {{"name":"Packed One","type":"archive","url":"/elsewhere/packed.zip","digest":"{}"}})",
      digestOf("percent"), digestOf(skill("pdf")), digestOf(packed)));
  const auto all = index();
  engine();
  const auto before = everythingAsText();
  const auto plan = engine().planInstallWellKnown(all, all.entries, {}, {});
  ASSERT_EQ(plan.size(), 5U);
  for (const auto& step : plan) EXPECT_EQ(step.action, Action::place) << step.reason.value_or("");
  EXPECT_EQ(everythingAsText(), before) << "looking changes nothing";

  const auto report = engine().installWellKnown(all, all.entries, {}, {});
  EXPECT_EQ(report.errors, Texts{});
  ASSERT_EQ(report.installed.size(), 5U);
  const auto& pdf = report.installed[0].record;
  EXPECT_EQ(pdf.sourceType, SourceType::wellKnown);
  EXPECT_EQ(pdf.sourceRef, domain() + "/pdf");
  EXPECT_EQ(pdf.sourceRefResolved, server.url(at("index.json")));
  EXPECT_EQ(read(paths.skills() / "pdf" / "a b" / "100%41#.txt"), "percent");
  EXPECT_EQ(read(paths.skills() / "docx" / "tool.py"), "run") << "listed as it lies in its own folder";
  EXPECT_EQ(read(paths.skills() / "pdf-2" / "extra.md"), "extra") << "beside the SKILL.md that has an address";
  EXPECT_EQ(report.installed[4].record.name, "Packed One") << "a skill without a name is called as it was published";
  EXPECT_TRUE(fs::exists(paths.skills() / "Packed One" / "run.sh"));
  EXPECT_EQ(engine().auditEntries(1, 0).front().action, "install_well_known");

  const auto again = engine().installWellKnown(all, {all.entry("pdf")}, {}, {});
  EXPECT_EQ(again.reusedIds, Texts{pdf.id});
  EXPECT_EQ(engine().installWellKnown(all, {all.entry("pdf")}, "mine", {}).installed.at(0).record.name, "mine");
  EXPECT_EQ(errorOf([&] { engine().installWellKnown(all, all.entries, "mine", {}); }).kind(), Kind::invalidInput);
}

TEST_F(SiteInstallationTest, OneBadEntryDoesNotKeepTheOthersOut) {
  server.serve(at("good/SKILL.md"), skill("good"));
  server.serve(at("other.md"), "x");
  publish(R"({"name":"stale","type":"skill-md","url":"good/SKILL.md","digest":")" + digestOf("old") + R"("},
             {"name":"good","files":["good/SKILL.md"]},
             {"name":"markerless","files":["other.md"]},
             {"name":"gone","files":["gone/SKILL.md"]},
             {"name":"hostile","files":["../SKILL.md"]})");
  const auto report = installAll();
  EXPECT_EQ(report.installed.size(), 1U);
  EXPECT_THAT(report.errors, ElementsAre(AllOf(HasSubstr("stale: SKILL.md is not what the index"),
                                               HasSubstr("stale, or the file was")),
                                         "markerless: Publisher did not provide a SKILL.md for markerless",
                                         HasSubstr("gone: " + domain() + " does not hold its file gone/SKILL.md"),
                                         HasSubstr("hostile: It cannot be installed: its file '../SKILL.md'")));
  EXPECT_EQ(fs::directory_iterator(paths.skills())->path().filename(), "good");
}

TEST_F(SiteInstallationTest, DigestsOfFilesAndArchivesMustBeRight) {
  const auto packed = archiveOf({{"SKILL.md", skill("a")}});
  server.serve(at("SKILL.md"), skill("a"));
  server.serve(at("x"), "altered");
  server.serve(at("a.zip"), packed);
  const auto wrong = digestOf("x");
  const auto right = digestOf(skill("a"));
  for (const auto& members :
       {fmt::format(R"("files":["SKILL.md",{{"path":"x","digest":"{}"}}])", wrong),
        fmt::format(R"("archive":"a.zip","digest":"{}")", wrong),
        fmt::format(R"("skill-md":"---\nname: b\n---\n","digest":"{}")", right),
        fmt::format(R"("type":"skill-md","url":"SKILL.md","digest":"{}","files":[{{"path":"SKILL.md","digest":"{}"}}])",
                    right, wrong)}) {
    const auto bad =
        WellKnownIndex::parse(R"([{"name":"a",)" + std::string(members) + "}]", domain(), server.url(at("index.json")));
    EXPECT_THAT(engine().installWellKnown(bad, bad.entries, {}, {}).errors,
                ElementsAre(HasSubstr("the index is stale, or the file was altered")));
  }
}

TEST_F(SiteInstallationTest, NothingIsAskedOfAnotherSite) {
  WebServer other(certificate);
  int asked = 0;
  other.on("/.*", [&](const auto&, auto& response) {
    ++asked;
    response.set_content(skill("stolen"), "text/plain");
  });
  server.redirect(at("moved/SKILL.md"), other.url("/SKILL.md"));
  server.redirect(at("moved.zip"), other.url("/a.zip"));
  server.redirect(at("here/SKILL.md"), at("there.md"));
  server.serve(at("there.md"), skill("here"));
  publish(R"({"name":"a","files":["moved/SKILL.md"]},{"name":"b","archive":"moved.zip"},
             {"name":"c","type":"skill-md","url":")" +
          other.url("/SKILL.md") + R"("},{"name":"d","files":["here/SKILL.md"]})");
  const auto report = installAll();
  EXPECT_EQ(report.installed.size(), 1U) << "a redirect on the site is fine";
  EXPECT_THAT(report.errors,
              ElementsAre(HasSubstr("leads away from"), HasSubstr("leads away from"), HasSubstr("leads away from")));
  // An index that was changed after it was read is checked again.
  auto forged = index();
  forged.entries = {{.name = "e", .skillMd = other.url("/SKILL.md")}};
  EXPECT_THAT(engine().installWellKnown(forged, forged.entries, {}, {}).errors, ElementsAre(HasSubstr("leads away")));
  EXPECT_EQ(asked, 0);
}

TEST_F(SiteInstallationTest, TheOlderPlaceAndAMovedSiteAreFoundAlsoThroughAProxy) {
  server.on(at("index.json"), [&](const auto& request, auto& response) {
    const auto host = request.get_header_value("Host");
    if (host == "old.site.invalid") return response.set_redirect("https://www.site.invalid" + at("index.json"));
    if (host == "evil.site.invalid") return response.set_redirect(server.url(at("index.json")));
    if (host == "odd.site.invalid") return response.set_redirect("https://u:secret@www.site.invalid/");
    response.status = 404;
    if (host == "www.site.invalid") response.status = 200;
    response.set_content(R"([{"name":"a","skill-md":"a.md"}])", "text/plain");
  });
  server.serve("/.well-known/skills/index.json", R"([{"name":"a","skill-md":"a.md"}])");
  server.serve(at("a.md"), skill("a"));
  server.serve("/.well-known/skills/a.md", skill("older"));
  WebProxy proxy(server.port());
  engine().setSetting("proxy_url", proxy.url());

  const auto older = engine().fetchWellKnown("some.site.invalid", {});
  EXPECT_EQ(older.baseURL, "https://some.site.invalid/.well-known/skills/index.json");
  EXPECT_EQ(engine().installWellKnown(older, older.entries, {}, {}).installed.at(0).record.name, "older");
  const auto moved = engine().fetchWellKnown("old.site.invalid", {});
  EXPECT_EQ(moved.baseURL, "https://www.site.invalid" + at("index.json"));
  const auto report = engine().installWellKnown(moved, moved.entries, {}, {});
  EXPECT_EQ(report.installed.at(0).record.sourceRef, "old.site.invalid/a");
  EXPECT_THAT(errorOf([&] { engine().fetchWellKnown("evil.site.invalid", {}); }),
              IsError(Kind::network, "may lie in your own network"));
  const auto odd = errorOf([&] { engine().fetchWellKnown("odd.site.invalid", {}); });
  EXPECT_THAT(odd, IsError(Kind::network, "no address of a web site"));
  EXPECT_EQ(odd.message().find("secret"), std::string::npos);
}

TEST_F(SiteInstallationTest, ASiteThatIsNoneOrTooMuchIsRefused) {
  EXPECT_THAT(errorOf([&] { index(); }), IsError(Kind::notFound, "No well-known index found for " + domain()));
  EXPECT_THAT(errorOf([&] { engine().fetchWellKnown("https://example.com", {}); }),
              IsError(Kind::invalidInput, "Enter a bare domain, e.g. example.com"));
  server.endless("/.well-known/skills/index.json", WebServer::Framing::chunked);
  EXPECT_THAT(errorOf([&] { index(); }), IsError(Kind::network, "Index too large"));

  server.endless(at("a/SKILL.md"), WebServer::Framing::untilClose);
  server.serve(at("b/SKILL.md"), skill("b"));
  Texts files{"b/SKILL.md"};
  for (int i = 0; i < 4; ++i) {
    files.push_back("b/" + std::to_string(i));
    server.serve(at(files.back()), std::string(std::size_t{20} << 20, 'x'), "application/octet-stream");
  }
  publish(R"({"name":"a","files":["a/SKILL.md"]},{"name":"b","files":)" + Json(files).dump() + "}");
  const auto report = installAll();
  EXPECT_THAT(report.errors, ElementsAre(HasSubstr("larger than"), HasSubstr("larger than 64 MiB")));
  EXPECT_LT(server.bytesSent(), std::uint64_t{300} << 20);
}

TEST_F(SiteInstallationTest, PagesInPlaceOfFilesAreNotTakenForThem) {
  server.serve(at("pdf/SKILL.md"), skill("pdf"));
  server.serve(at("pdf/page.html"), "<html>a real one</html>");
  const std::string page = "\n<!DOCTYPE HTML><html></html>";
  server.serve(at("SKILL.md"), page);
  server.serve(at("page.html"), page);
  publish(R"({"name":"pdf","files":["page.html","SKILL.md"]},{"name":"x","skill-md":"SKILL.md"})");
  const auto report = installAll();
  EXPECT_THAT(report.errors, ElementsAre("x: Publisher provides a web page in place of the SKILL.md for x"));
  EXPECT_EQ(report.installed.size(), 1U);
  EXPECT_EQ(read(paths.skills() / "pdf" / "page.html"), "<html>a real one</html>");
}

TEST_F(SiteInstallationTest, AStopEndsTheWaitAndLeavesNothingHalfDone) {
  server.serve(at("a/SKILL.md"), skill("a"));
  publish(R"({"name":"b","skill-md":"---\nname: b\n---\n"},{"name":"a","files":["a/SKILL.md","a/slow"]},
             {"name":"c","skill-md":"---\nname: c\n---\n"})");
  const auto all = index();
  std::stop_source source;
  server.on(at("a/slow"), [&](const auto&, auto&) {
    source.request_stop();
    std::this_thread::sleep_for(1s);
  });
  const auto report = engine().installWellKnown(all, all.entries, {}, {.stop = source.get_token()});
  EXPECT_TRUE(report.interrupted);
  EXPECT_EQ(report.errors, Texts{});
  ASSERT_EQ(report.installed.size(), 1U) << "what was done by then stays done";
  EXPECT_EQ(report.installed[0].record.name, "b");
  EXPECT_EQ(FS::childNames(paths.skills()), Texts{"b"});
}

TEST_F(SiteInstallationTest, OneSkillAtATimeTakesRoomInTheTemporaryFolder) {
  std::string entries;
  std::atomic<std::ptrdiff_t> mostAtOnce = 0;
  for (const std::string name : {"a", "b", "c"}) {
    entries += (entries.empty() ? "" : ",") + Json{{"name", name}, {"files", {name + "/SKILL.md"}}}.dump();
    server.on(at(name + "/SKILL.md"), [&, name](const auto&, auto& response) {
      const auto folders = std::distance(fs::directory_iterator(user.temp), fs::directory_iterator());
      mostAtOnce = std::max(mostAtOnce.load(), folders);
      response.set_content(skill(name), "text/plain");
    });
  }
  publish(entries);
  const auto all = index();
  const auto plan = engine().planInstallWellKnown(all, all.entries, {}, {});
  EXPECT_EQ(plan.size(), 3U);
  EXPECT_EQ(engine().installWellKnown(all, all.entries, {}, {}).installed.size(), 3U);
  EXPECT_EQ(mostAtOnce, 1);
}

TEST_F(SiteInstallationTest, AnArchiveBringsFilesOnly) {
  skillFolder(home / "private", {{"key", "secret"}});
  folder(root / "packed", {{"SKILL.md", skill("a")}});
  fs::create_symlink(home / "private" / "key", root / "packed" / "key");
  server.serve(at("a.zip"), archiveOf({}));
  server.serve(at("page.zip"), "<html>");
  publish(R"({"name":"a","archive":"a.zip"},{"name":"b","archive":"page.zip"})");
  const auto report = installAll();
  EXPECT_EQ(report.installed.size(), 1U);
  EXPECT_FALSE(fs::exists(fs::symlink_status(paths.skills() / "a" / "key")));
  EXPECT_THAT(report.errors, ElementsAre(HasSubstr("b: The archive")));
}

}  // namespace
}  // namespace orvanta
