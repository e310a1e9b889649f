#include "sources/GitSource.h"

#include "tests/support/Sandbox.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using Kind = SkillsError::Kind;

TEST(GitSource, EveryAcceptedFormLeadsToItsRepository) {
  struct Case {
    std::string typed;
    std::string cloneURL;
    std::string shortName;
  };
  for (const auto& [typed, cloneURL, shortName] : std::vector<Case>{
           {" owner/repo\n", "https://github.com/owner/repo.git", "owner/repo"},
           {"owner/repo.git", "https://github.com/owner/repo.git", "owner/repo"},
           {"owner/repo/", "https://github.com/owner/repo.git", "owner/repo"},
           {"https://github.com/o/r", "https://github.com/o/r", "o/r"},
           {"HTTP://Example.com/x/", "HTTP://Example.com/x/", "HTTP://Example.com/x"},
           {"ssh://git@host:22/o/r.git", "ssh://git@host:22/o/r.git", "ssh://***@host:22/o/r"},
           {"git@host:o/r:s.git", "git@host:o/r:s.git", "o/r:s"},
           {"git@github.com:o/r", "git@github.com:o/r", "o/r"},
           {"git@host", "git@host", "git@host"},
           {"https://me:secret@host/r", "https://me:secret@host/r", "https://***@host/r"},
           {"https://me:se'cr\"e<t>@host/r", "https://me:se'cr\"e<t>@host/r", "https://***@host/r"},
           {"https://me:secret@github.com/o/r", "https://me:secret@github.com/o/r", "o/r"},
           {"o\xFF/r", "https://github.com/o\xFF/r.git", "o\xFF/r"},
       }) {
    EXPECT_NO_THROW(GitSource::validate(typed)) << typed;
    const auto source = GitSource::parse(typed);
    EXPECT_EQ(source.cloneURL, cloneURL);
    EXPECT_EQ(source.shortName(), shortName);
    EXPECT_EQ(source.branch, std::nullopt);
    EXPECT_THAT(GitSource::withoutCredentials(cloneURL), testing::Not(testing::HasSubstr("me:")));
  }
  EXPECT_EQ(GitSource::parse(" owner/repo\n").originalURL, "owner/repo");

  for (const std::string refused :
       {"", "word", "a b/c", "C:/x/y", "./skills", "../x", "~/skills", "/tmp/x", "file:///tmp/x", "ftp://host/x",
        "ext::sh -c 'x/y'", "\\\\host\\share", "a\\b/c", "git://host/x", "-/ \xFF", "me:secret@host/r", "o/r\nx"}) {
    EXPECT_THAT(errorOf([&] { GitSource::validate(refused); }),
                IsError(Kind::invalidInput, "URL scheme not allowed: only https, http, ssh, and git@ are permitted"));
  }
  for (const std::string malformed : {"https://", "http:///me:secret@host/x", "https://me: secret@host/x", "ssh://@/x",
                                      "ssh://me:secret@host/x", "git@me:secret@host/r", "https://host/\x1b[31m"}) {
    const auto error = errorOf([&] { GitSource::validate(malformed); });
    EXPECT_THAT(error, IsError(Kind::invalidInput, "The address of the repository")) << malformed;
    EXPECT_THAT(error.message(), testing::Not(testing::HasSubstr("secret")));
  }
}

TEST(GitSource, ALinkIntoATreeNamesBranchAndFolder) {
  struct Case {
    std::string after;  // "https://github.com/"
    std::string repository;
    std::optional<std::string> branch = {};
    std::optional<std::string> subpath = {};
  };
  for (const auto& [after, repository, branch, subpath] : std::vector<Case>{
           {"o/r/tree/main", "o/r.git", "main"},
           {"o/r.git/tree/main/skills/pdf", "o/r.git", "main", "skills/pdf"},
           {"o/r/tree/main/skills/", "o/r.git", "main", "skills"},
           {"o/tree/tree/tree/tree", "o/tree.git", "tree", "tree"},
           {"o/r/tree/", "o/r/tree/"},
           {"o/r/blob/main/x", "o/r/blob/main/x"},
           {"o//tree/main", "o//tree/main"},
           {"o/r/tree/a\nb", "o/r/tree/a\nb"},
       }) {
    const ParsedGitSource expected = {"https://github.com/" + after, "https://github.com/" + repository, branch,
                                      subpath};
    EXPECT_EQ(GitSource::parse("https://github.com/" + after), expected) << after;
  }
  EXPECT_EQ(GitSource::parse("https://githubXcom/o/r/tree/main").branch, std::nullopt);
}

class CheckoutTest : public Sandbox {
 protected:
  std::vector<std::string> listed() const {
    std::vector<std::string> found;
    for (const auto& path : GitSource::list(checkout, checkout)) {
      found.push_back(path.lexically_relative(checkout).string());
    }
    return found;
  }
  std::string placeOf(const std::string& id) const {
    return GitSource::findSkillDir(checkout, id).lexically_relative(checkout).string();
  }

  const Path checkout = folder(root / "checkout", {{"README", ""}});
};

TEST_F(CheckoutTest, NothingOutsideIsListedOrNamedWhateverTheLinksSay) {
  const auto outside = skillFolder(root / "outside");
  for (const auto* alias : {"w", "x", "y", "z"}) fs::create_directory_symlink("skills/pdf", checkout / alias);
  skillFolder(checkout / "skills" / "pdf");
  skillFolder(checkout / ".git" / "x");
  fs::create_directory_symlink("../outside", checkout / "absent here");
  fs::create_directory_symlink("/", checkout / "everything");
  fs::create_directory_symlink("absent here", checkout / "by a detour");
  // Some made before, some after: the order of a folder's entries is the file system's.
  for (const auto* alias : {"alias", "b", "c", "d"}) fs::create_directory_symlink("skills/pdf", checkout / alias);
  fs::create_directory_symlink("..", checkout / "skills" / "up");
  folder(checkout / "borrowed", {});
  fs::create_symlink(outside / "SKILL.md", checkout / "borrowed" / "SKILL.md");

  EXPECT_EQ(listed(), std::vector<std::string>{"skills/pdf"});
  for (const std::string safe : {"skills", "skills/pdf", "skills/new", "alias", "."}) {
    EXPECT_TRUE(GitSource::isSafeSubpath(checkout, safe)) << safe;
  }
  const std::vector<std::string> unsafe = {"",
                                           "..",
                                           "skills/../..",
                                           "/etc",
                                           "absent here",
                                           "by a detour/SKILL.md",
                                           "everything/etc",
                                           std::string("a\0b", 3)};
  for (const auto& subpath : unsafe) EXPECT_FALSE(GitSource::isSafeSubpath(checkout, subpath)) << subpath;
  for (const auto* hidden : {"absent here", "borrowed", "by a detour"}) {
    EXPECT_FALSE(GitSource::isSkillFolder(checkout, checkout / hidden)) << hidden;
  }
  for (const std::string id : {"outside", "absent here", "../../outside", "../outside", "borrowed", ""}) {
    EXPECT_THAT(errorOf([&] { (void)GitSource::findSkillDir(checkout, id); }),
                IsError(Kind::notFound, "Skill '" + id + "' not found in " + checkout.string()));
  }
}

TEST_F(CheckoutTest, AFixedPlaceGoesBeforeAFoldersNameAndThatBeforeWhatASkillCallsItself) {
  write(checkout / "a" / "SKILL.md", "---\nname: pdf\n---\n");
  EXPECT_EQ(placeOf("pdf"), "a");
  for (const std::string better : {"z/deep/pdf", ".agents/skills/pdf", "skill/pdf", "skills/pdf"}) {
    skillFolder(checkout / better);
    EXPECT_EQ(placeOf("pdf"), better);
  }
  write(checkout / "SKILL.md", "");
  EXPECT_EQ(placeOf("pdf"), ".");
}

}  // namespace
}  // namespace orvanta
