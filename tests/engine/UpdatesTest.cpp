// Where skills came from: asking whether there is something newer, bringing it in, and who must not lose by that.

#include <set>
#include <stop_token>
#include <thread>

#include "files/FS.h"
#include "tests/support/GitServer.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WebServer.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using Kind = SkillsError::Kind;
using Texts = std::vector<std::string>;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

class UpdatesTest : public Sandbox {
 protected:
  static std::string skill(const std::string& name, const std::string& description = "A") {
    return "---\nname: " + name + "\ndescription: " + description + "\n---\n";
  }

  // Two skills from one repository, in the library.
  void given() {
    server.commit("o/r", {{"skills/pdf/SKILL.md", skill("pdf")},
                          {"skills/pdf/tool.sh", "run"},
                          {"skills/docx/SKILL.md", skill("docx")}});
    // Not by way of GitHub: processes that are forked off later cannot use a key store that this one has talked to.
    for (const auto& each : engine().installGit(server.url("o/r"), {}, {}).installed)
      ids[each.record.name] = each.record.id;
  }
  std::string publishNews() { return server.commit("o/r", {{"skills/pdf/SKILL.md", skill("pdf", "B")}}); }

  SkillRecord record(const std::string& name) { return engine().summary(ids.at(name)).record; }
  Path libraryFolder(const std::string& name) { return record(name).centralPath; }
  UpdateStatus checked(const std::string& id) { return engine().checkUpdate(id, {}); }
  SkillsError updateError(const std::string& name) {
    return errorOf([&] { engine().updateSkill(ids.at(name), {}); });
  }
  std::string lastAudit() {
    const auto entry = engine().auditEntries(1, 0).front();
    return entry.action + (entry.success ? ": " : " failed: ") + entry.detail.value_or("");
  }
  std::size_t requestsFor(const std::string& what) const {
    std::size_t count = 0;
    const auto requests = server.requests();
    for (auto at = requests.find(what); at != std::string::npos; at = requests.find(what, at + 1)) ++count;
    return count;
  }
  int markedFolders() const {
    int count = 0;
    for (const auto& name : FS::childNames(paths.skills())) count += name.starts_with(".updating-") ? 1 : 0;
    return count;
  }
  void expectNothingLeft() {
    EXPECT_TRUE(fs::is_empty(user.temp));
    EXPECT_EQ(sql("SELECT count(*) FROM skills WHERE update_status IN ('checking', 'updating')"), "0\n");
    for (const auto& name : FS::childNames(paths.skills())) EXPECT_FALSE(name.starts_with(".")) << name;
  }

  GitServer server{root / "server"};
  std::map<std::string, std::string> ids;
};

TEST_F(UpdatesTest, AFolderOnThisDiskIsCompared) {
  const std::string id = installed("local");
  const Path source = *engine().summary(id).record.sourceRef;
  EXPECT_EQ(checked(id), UpdateStatus::upToDate);
  write(source / "SKILL.md", skill("local", "newer"));
  EXPECT_EQ(checked(id), UpdateStatus::available);
  EXPECT_EQ(engine().summary(id).record.updateStatus, UpdateStatus::available);
  EXPECT_EQ(engine().summary(id).record.remoteRevision, std::nullopt);
  fs::remove(source / "SKILL.md");
  EXPECT_EQ(checked(id), UpdateStatus::sourceMissing);
  fs::remove_all(source);
  EXPECT_EQ(checked(id), UpdateStatus::sourceMissing);
  sql("UPDATE skills SET source_ref = NULL");
  EXPECT_EQ(checked(id), UpdateStatus::localOnly);
  sql("UPDATE skills SET source_type = 'well-known'");
  EXPECT_EQ(checked(id), UpdateStatus::unknown);
  EXPECT_NE(engine().summary(id).record.lastCheckedAt, std::nullopt);
  EXPECT_THAT(errorOf([&] { engine().updateSkill(id, {}); }),
              IsError(Kind::invalidInput, "Reinstall well-known skills from their publisher page"));
  EXPECT_THAT(engine().checkUpdates({{"nobody", id}}, 8, {}).errors.at("nobody"), HasSubstr("Skill not found"));
}

TEST_F(UpdatesTest, SkillsOfOneRepositoryShareOneQuestion) {
  given();
  server.commit("o/other", {{"SKILL.md", skill("other")}});
  const std::string other = engine().installGit("o/other", {}, {}).installed.front().record.id;
  sql("UPDATE skills SET source_ref = 'http://me:secret@127.0.0.1:1/gone', source_ref_resolved = "
      "'http://me:secret@127.0.0.1:1/gone' WHERE id = '" +
      other + "'");
  const std::size_t before = requestsFor("o/r.git/info/refs");
  const auto report = engine().checkUpdates(std::nullopt, 8, {});
  EXPECT_EQ(requestsFor("o/r.git/info/refs") - before, 1U);
  EXPECT_EQ(report.statuses.size(), 3U);
  EXPECT_EQ(report.statuses.at(ids["pdf"]), UpdateStatus::upToDate);
  ASSERT_EQ(report.errors.size(), 1U) << "what fails, fails alone";
  EXPECT_THAT(report.errors.at(other), HasSubstr("git ls-remote failed"));
  EXPECT_THAT(report.errors.at(other), Not(HasSubstr("secret")));
  EXPECT_EQ(engine().summary(other).record.lastCheckError, report.errors.at(other));

  const std::string news = publishNews();
  EXPECT_EQ(checked(ids["pdf"]), UpdateStatus::available);
  EXPECT_EQ(record("pdf").remoteRevision, news);
  EXPECT_EQ(record("pdf").lastCheckError, std::nullopt);
  EXPECT_EQ(engine().idsWithUpdates(), Texts{ids["pdf"]});
  expectNothingLeft();
}

TEST_F(UpdatesTest, AnUpdateReachesLinksCopiesAndTheRecord) {
  given();
  agentInstalled("cursor");
  agentInstalled("codex");
  engine().deploy(ids["pdf"], "cursor", false);
  engine().setSyncMode(SyncMode::copy);
  engine().deploy(ids["pdf"], "codex", false);
  const std::string oldHash = *record("pdf").contentHash;
  server.git("o/r", {"rm", "-q", "skills/pdf/tool.sh"});
  const std::string news = server.commit("o/r", {{"skills/pdf/SKILL.md", skill("pdf-tools", "B")}});

  EXPECT_EQ(engine().updateSkill(ids["pdf"], {}).record.name, "pdf-tools");
  const SkillRecord after = record("pdf");
  EXPECT_EQ(after.description, "B");
  EXPECT_EQ(after.sourceRevision, news);
  EXPECT_EQ(after.updateStatus, UpdateStatus::upToDate);
  EXPECT_NE(after.contentHash, oldHash);
  EXPECT_EQ(lastAudit(), "update: " + news);
  for (const auto* agent : {"cursor", "codex"}) {
    EXPECT_EQ(read(placeOf(agent, "pdf") / "SKILL.md"), skill("pdf-tools", "B")) << agent;
    EXPECT_FALSE(fs::exists(placeOf(agent, "pdf") / "tool.sh")) << agent;
  }
  expectNothingLeft();

  const std::string untouched = touchesAsText(libraryFolder("docx"));
  EXPECT_EQ(engine().updateSkill(ids["docx"], {}).record.sourceRevision, news);
  EXPECT_EQ(lastAudit(), "update: no content change");
  EXPECT_EQ(touchesAsText(libraryFolder("docx")), untouched);
}

TEST_F(UpdatesTest, WhatTheUserCalledASkillStays) {
  given();
  engine().updateSkillInfo(ids["pdf"], "mine", "my words");
  server.commit("o/r", {{"skills/pdf/SKILL.md", skill("theirs", "their words")}});
  engine().updateSkill(ids["pdf"], {});
  EXPECT_EQ(record("pdf").name, "mine");
  EXPECT_EQ(record("pdf").description, "my words");
}

TEST_F(UpdatesTest, ChangesByHandAreNotLostUnasked) {
  given();
  write(libraryFolder("pdf") / "tool.sh", "mine");
  write(libraryFolder("docx") / "notes", "mine");
  publishNews();
  engine().checkUpdates(std::nullopt, 8, {});
  const std::string before = libraryAsText();
  const auto error = updateError("pdf");
  EXPECT_THAT(error, IsError(Kind::refused, "SKILL.md, tool.sh."));
  EXPECT_EQ(record("pdf").updateStatus, UpdateStatus::available) << "as it was";
  EXPECT_EQ(libraryAsText(), before);

  const ApplyReport all = engine().updateAll({});
  EXPECT_EQ(all.deployed, 0);
  EXPECT_EQ(all.skipped, 1) << "docx has nothing new, so what was written into it stays";
  ASSERT_EQ(all.errors.size(), 1U);
  EXPECT_THAT(all.errors[0], HasSubstr("changed by hand"));
  EXPECT_EQ(read(libraryFolder("docx") / "notes"), "mine");

  const UpdateReport agreed = engine().applyUpdates(engine().fetchUpdates({ids["pdf"]}, FetchPurpose::update, {}), {});
  EXPECT_EQ(agreed.updatedIds, Texts{ids["pdf"]});
  EXPECT_EQ(read(libraryFolder("pdf") / "tool.sh"), "run");
  expectNothingLeft();
}

TEST_F(UpdatesTest, WhatIsFetchedIsShownBeforeItChangesAnything) {
  given();
  server.git("o/r", {"rm", "-q", "skills/pdf/tool.sh"});
  server.commit("o/r", {{"skills/pdf/SKILL.md", skill("pdf", "B")}, {"skills/pdf/more/new.txt", "new\n"}});
  const std::string before = everythingAsText();
  {
    const IncomingUpdate update = engine().previewUpdate(ids["pdf"], {});
    EXPECT_FALSE(update.changesNothing());
    EXPECT_FALSE(update.overwritesEdits());
    const UpdateView view = engine().viewOf(update, {});
    Texts changed;
    for (const auto& change : view.changes) changed.push_back(change.path);
    EXPECT_THAT(changed, ElementsAre("SKILL.md", "more/new.txt", "tool.sh"));
    EXPECT_THAT(view.diff.text, HasSubstr("-description: A\n+description: B\n"));
    EXPECT_THAT(view.diff.text, HasSubstr("+new\n"));
    EXPECT_THAT(view.diff.text, HasSubstr("-run\n"));
    FetchedUpdates fetched;
    fetched.updates.push_back(engine().previewUpdate(ids["pdf"], {}));
    EXPECT_EQ(engine().planUpdates(fetched).front().action, PlannedStep::Action::replace);
  }
  EXPECT_EQ(everythingAsText(), before);
  expectNothingLeft();
}

TEST_F(UpdatesTest, ASourceThatIsGoneLeavesTheSkillAndSaysWhy) {
  given();
  const std::string before = folderAsText(paths.skills());
  server.git("o/r", {"mv", "skills/pdf", "skills/moved"});
  server.commit("o/r", {});
  EXPECT_THAT(updateError("pdf"), IsError(Kind::notFound, "'skills/pdf' no longer contains a SKILL.md"));
  EXPECT_EQ(record("pdf").updateStatus, UpdateStatus::error);
  EXPECT_THAT(*record("pdf").lastCheckError, HasSubstr("no longer contains"));
  EXPECT_THAT(lastAudit(), HasSubstr("update failed: 'skills/pdf'"));
  fs::remove_all(server.folder("o/r"));
  EXPECT_THAT(updateError("docx"), IsError(Kind::git, "git clone failed"));
  EXPECT_EQ(folderAsText(paths.skills()), before);
  for (const auto* bad : {"ext::sh -c id", "/etc", "-oProxyCommand=id"}) {
    sql("UPDATE skills SET source_ref_resolved = '" + std::string(bad) + "'");
    EXPECT_THAT(updateError("pdf"), IsError(Kind::invalidInput, "URL scheme not allowed")) << bad;
  }
  expectNothingLeft();
}

TEST_F(UpdatesTest, NothingOutsideOfTheRepositoryComesIn) {
  given();
  write(home / "private", "secret");
  const Path skillFolder = server.folder("o/r") / "skills/pdf";
  fs::create_symlink(home / "private", skillFolder / "leak");
  fs::create_symlink("../docx/SKILL.md", skillFolder / "sibling");
  // Where it lies now this leads nowhere, from the library to what is beside it.
  fs::create_symlink("../../../home/private", skillFolder / "dangling");
  fs::create_symlink("tool.sh", skillFolder / "inside");
  publishNews();
  engine().updateSkill(ids["pdf"], {});
  EXPECT_FALSE(fs::is_symlink(libraryFolder("pdf") / "leak"));
  EXPECT_FALSE(fs::is_symlink(libraryFolder("pdf") / "dangling"));
  EXPECT_FALSE(fs::is_symlink(libraryFolder("pdf") / "sibling"));
  EXPECT_TRUE(fs::is_symlink(libraryFolder("pdf") / "inside"));

  fs::remove(skillFolder / "SKILL.md");
  fs::create_symlink("../docx/SKILL.md", skillFolder / "SKILL.md");
  server.commit("o/r", {});
  EXPECT_THAT(updateError("pdf"), IsError(Kind::notFound, "'skills/pdf' no longer contains a SKILL.md"));
  EXPECT_TRUE(fs::exists(libraryFolder("pdf") / "SKILL.md"));

  fs::remove_all(skillFolder);
  fs::create_symlink(home, skillFolder);
  write(home / "SKILL.md", skill("home"));
  server.commit("o/r", {});
  EXPECT_THAT(updateError("pdf"), IsError(Kind::notFound, "no longer contains a SKILL.md"));
  for (const auto* subpath : {"../..", "/etc", "skills/../../x"}) {
    sql("UPDATE skills SET source_subpath = '" + std::string(subpath) + "'");
    EXPECT_THAT(updateError("docx"), IsError(Kind::notFound, "no longer contains a SKILL.md")) << subpath;
  }
}

TEST_F(UpdatesTest, WhatChangesBetweenFetchingAndBringingInIsNotOverwritten) {
  given();
  publishNews();
  FetchedUpdates fetched = engine().fetchUpdates({ids["pdf"], ids["docx"]}, FetchPurpose::update, {});
  ASSERT_EQ(fetched.updates.size(), 2U);
  write(libraryFolder("pdf") / "tool.sh", "written meanwhile");
  const UpdateReport report = engine().applyUpdates(fetched, {});
  ASSERT_EQ(report.failures.size(), 1U);
  EXPECT_THAT(report.failures[0].error, IsError(Kind::conflict, "while its update was fetched"));
  EXPECT_EQ(read(libraryFolder("pdf") / "tool.sh"), "written meanwhile");

  write(libraryFolder("pdf") / "tool.sh", "run");
  folder(libraryFolder("pdf"), {{".git/config", "x"}});
  EXPECT_THAT(updateError("pdf"), IsError(Kind::refused, "Move the repository away"));
  fs::remove_all(libraryFolder("pdf"));
  EXPECT_EQ(engine().updateSkill(ids["pdf"], {}).record.description, "B") << "a folder that was deleted comes back";
}

TEST_F(UpdatesTest, ASkillIsCopiedAnewFromItsFolder) {
  const std::string id = installed("local", {{"a", "1"}});
  ids["local"] = id;
  const Path source = *record("local").sourceRef;
  write(source / "a", "2");
  EXPECT_EQ(engine().updateSkill(id, {}).record.updateStatus, UpdateStatus::upToDate);
  EXPECT_EQ(read(libraryFolder("local") / "a"), "2");
  EXPECT_THAT(lastAudit(), HasSubstr("reimport"));

  write(libraryFolder("local") / "a", "by hand");
  EXPECT_THAT(errorOf([&] { engine().reimportFromSource(id, {}); }), IsError(Kind::refused, "would be lost: a."));
  engine().applyUpdates(engine().fetchReimport(id, FetchPurpose::update, {}), {});
  EXPECT_EQ(read(libraryFolder("local") / "a"), "2") << "though the source has nothing new";
  EXPECT_EQ(lastAudit(), "reimport: " + source.string());

  fs::remove_all(source);
  EXPECT_THAT(errorOf([&] { engine().reimportFromSource(id, {}); }),
              IsError(Kind::notFound, "Source directory is missing: " + source.string()));
  EXPECT_EQ(record("local").updateStatus, UpdateStatus::sourceMissing);
  fs::create_directory_symlink(libraryFolder("local"), source);
  EXPECT_THAT(errorOf([&] { engine().reimportFromSource(id, {}); }),
              IsError(Kind::invalidInput, "Source is the library directory itself"));
  sql("UPDATE skills SET source_ref = NULL");
  EXPECT_THAT(errorOf([&] { engine().reimportFromSource(id, {}); }),
              IsError(Kind::invalidInput, "'local' has no source directory"));
  EXPECT_EQ(read(libraryFolder("local") / "a"), "2");
  given();
  EXPECT_THAT(errorOf([&] { engine().reimportFromSource(ids["pdf"], {}); }),
              IsError(Kind::invalidInput, "'pdf' has no source directory"));
}

TEST_F(UpdatesTest, ASourceIsForgottenAndReplaced) {
  given();
  const SkillRecord detached = engine().detachSource(ids["pdf"]).record;
  EXPECT_EQ(detached.sourceType, SourceType::local);
  EXPECT_EQ(detached.sourceRef, std::nullopt);
  EXPECT_EQ(detached.sourceRefResolved, std::nullopt);
  EXPECT_EQ(detached.sourceRevision, std::nullopt);
  EXPECT_EQ(lastAudit(), "detach_source: " + server.url("o/r"));
  EXPECT_EQ(checked(ids["pdf"]), UpdateStatus::localOnly);

  server.commit("o/fork", {});
  server.commit("o/fork", {{"deep/pdf/SKILL.md", skill("pdf", "fork")}}, "dev");
  for (const auto* bad : {"../up", "/etc", "a/../../b"}) {
    EXPECT_THAT(errorOf([&] { engine().relinkSource(ids["pdf"], "o/fork", bad); }), IsError(Kind::invalidInput, bad));
  }
  EXPECT_THAT(errorOf([&] { engine().relinkSource(ids["pdf"], "file:///etc", {}); }),
              IsError(Kind::invalidInput, "URL scheme not allowed"));
  EXPECT_EQ(record("pdf").sourceRef, std::nullopt);

  const auto relinked =
      engine().relinkSource(ids["pdf"], "https://u:secret@github.com/o/fork/tree/dev/deep/pdf", std::nullopt).record;
  EXPECT_THAT(*relinked.sourceRef, Not(HasSubstr("secret")));
  engine().relinkSource(ids["pdf"], "https://github.com/o/fork/tree/dev", "deep/pdf");
  EXPECT_EQ(checked(ids["pdf"]), UpdateStatus::available);
  EXPECT_EQ(engine().updateSkill(ids["pdf"], {}).record.description, "fork");
  server.commit("o/plain", {{"elsewhere/pdf/SKILL.md", skill("pdf", "found by its name")}});
  engine().relinkSource(ids["pdf"], "o/plain", std::nullopt);
  EXPECT_EQ(engine().updateSkill(ids["pdf"], {}).record.description, "found by its name");
}

// A stop while the source has not answered yet.
TEST_F(UpdatesTest, AStopLeavesNothingMarked) {
  given();
  WebServer stalled;
  stalled.stall("/o/r.git/info/refs");
  sql("UPDATE skills SET update_status = 'available', source_ref_resolved = '" + stalled.url("/o/r.git") + "'");
  const auto stopOnce = [&](const std::string& mark, const std::function<void(const OperationContext&)>& body) {
    std::stop_source stop;
    const std::jthread stopper([&] {
      while (sql("SELECT count(*) FROM skills WHERE update_status = '" + mark + "'") == "0\n")
        std::this_thread::yield();
      stop.request_stop();
    });
    body({.stop = stop.get_token()});
  };
  engine();
  const std::string before = recordsAsText();
  stopOnce("checking", [&](const auto& context) {
    const auto report = engine().checkUpdates(std::nullopt, 8, context);
    EXPECT_TRUE(report.interrupted);
    EXPECT_THAT(report.statuses, IsEmpty());
  });
  EXPECT_EQ(recordsAsText(), before);
  stopOnce("updating", [&](const auto& context) {
    const FetchedUpdates fetched = engine().fetchUpdates({ids["pdf"]}, FetchPurpose::update, context);
    EXPECT_TRUE(fetched.interrupted);
    EXPECT_TRUE(engine().applyUpdates(fetched, {}).interrupted);
  });
  EXPECT_EQ(recordsAsText(), before);

  // Two checks at once, of which the second found the marks of the first.
  std::stop_source first;
  std::stop_source second;
  std::jthread other([&] { engine().checkUpdates(std::nullopt, 8, {.stop = first.get_token()}); });
  while (sql("SELECT count(*) FROM skills WHERE update_status = 'checking'") == "0\n") std::this_thread::yield();
  std::jthread another([&] { engine().checkUpdates(std::nullopt, 8, {.stop = second.get_token()}); });
  while (markedFolders() < 2) std::this_thread::yield();
  first.request_stop();
  other.join();
  second.request_stop();
  another.join();
  expectNothingLeft();
}

TEST_F(UpdatesTest, WhatASourceSaysIsNotTakenForAnother) {
  given();
  publishNews();
  OperationContext context;
  context.trace = [&](std::string_view) { SkillsEngine(paths, user).detachSource(ids["pdf"]); };
  const auto report = engine().checkUpdates({{ids["pdf"]}}, 8, context);
  EXPECT_THAT(report.statuses, IsEmpty());
  EXPECT_EQ(record("pdf").updateStatus, UpdateStatus::localOnly);
  context.trace = {};
  const FetchedUpdates fetched = engine().fetchUpdates({ids["docx"]}, FetchPurpose::update, context);
  engine().relinkSource(ids["docx"], "o/elsewhere", "./skills/docx/");
  EXPECT_EQ(record("docx").sourceSubpath, "skills/docx");
  EXPECT_EQ(engine().applyUpdates(fetched, {}).failures.size(), 1U);
  EXPECT_EQ(record("docx").updateStatus, UpdateStatus::unknown);
}

TEST_F(UpdatesTest, APreviewRecordsNothing) {
  given();
  fs::remove_all(server.folder("o/r"));
  const std::string before = everythingAsText();
  EXPECT_EQ(engine().fetchUpdates({ids["pdf"]}, FetchPurpose::preview, {}).failures.size(), 1U);
  EXPECT_THAT(errorOf([&] { engine().previewUpdate(ids["pdf"], {}); }), IsError(Kind::git, "git clone failed"));
  EXPECT_EQ(everythingAsText(), before);
}

TEST_F(UpdatesTest, MarksOfAKilledProcessGoAtTheNextStart) {
  given();
  publishNews();
  OtherProcess other([&](const auto& waitForTheEnd) {
    OperationContext context;
    context.trace = [&](std::string_view) { waitForTheEnd(); };  // after the clone, before it is compared
    reopen().fetchUpdates({ids["pdf"]}, FetchPurpose::update, context);
  });
  EXPECT_EQ(record("pdf").updateStatus, UpdateStatus::updating);
  reopen();
  EXPECT_EQ(record("pdf").updateStatus, UpdateStatus::updating) << "the other process lives";
  other.kill();
  reopen();
  EXPECT_EQ(record("pdf").updateStatus, UpdateStatus::unknown);
  engine().updateSkill(ids["pdf"], {});
  EXPECT_EQ(record("pdf").description, "B");
}

TEST_F(UpdatesTest, SeveralUpdatesOfOneSkillAtOnceAgree) {
  given();
  publishNews();
  inProcesses(3, [&](int) { reopen().updateSkill(ids["pdf"], {}); });
  reopen();
  EXPECT_EQ(record("pdf").description, "B");
  EXPECT_EQ(record("pdf").updateStatus, UpdateStatus::upToDate);
  expectNothingLeft();
}

TEST_F(UpdatesTest, ARepositoryIsClonedOnceForAllItsSkills) {
  given();
  server.commit("o/r", {{"skills/pdf/SKILL.md", skill("pdf", "B")}, {"skills/docx/SKILL.md", skill("docx", "B")}});
  engine().checkUpdates(std::nullopt, 8, {});
  const std::size_t before = requestsFor("git-upload-pack HTTP") + requestsFor("o/r.git/info/refs");
  const ApplyReport report = engine().updateAll({});
  EXPECT_EQ(report.deployed, 2);
  EXPECT_EQ(report.skipped, 0);
  EXPECT_THAT(report.errors, IsEmpty());
  EXPECT_EQ(requestsFor("git-upload-pack HTTP") + requestsFor("o/r.git/info/refs") - before, 1U);
  EXPECT_EQ(engine().updateAll({}), ApplyReport{}) << "nothing is available any more";
}

}  // namespace
}  // namespace orvanta
