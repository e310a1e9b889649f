#include "foundations/Text.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

constexpr std::string_view notUTF8[] = {"\x80",        "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                        "caf\xE9 noir"};

TEST(Text, InvalidBytesAreFoundAndReplacedOncePerSequence) {
  EXPECT_TRUE(Text::isValidUTF8("plain ASCII that is longer than a block, then é 漢 😀, then ASCII again"));
  for (const auto text : notUTF8) {
    EXPECT_FALSE(Text::isValidUTF8(text));
    EXPECT_TRUE(Text::isValidUTF8(Text::repairUTF8(text)));
  }
  EXPECT_EQ(Text::repairUTF8("caf\xE9 noir"), "caf\uFFFD noir");
  EXPECT_EQ(Text::repairUTF8("a\xE2\x82"), "a\uFFFD");
  EXPECT_EQ(Text::repairUTF8("déjà"), "déjà");
}

TEST(Text, TrimTakesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(Text::trim(" \t\r\n\u00A0\u3000a b\u2028\u0085 "), "a b");
  EXPECT_EQ(Text::trim(" \u2003 "), "");
  EXPECT_EQ(Text::trim("\xA0 a \xA0"), "\xA0 a \xA0") << "a stray byte is no white space";
}

TEST(Text, CaseAndCompositionAreIgnoredInComparison) {
  EXPECT_EQ(Text::lowercase("ÀÇΣЖ aB\xFF"), "àçσж ab\xFF");
  EXPECT_EQ(Text::comparisonKey("E\u0301COLE"), Text::comparisonKey("\u00E9cole"));
  EXPECT_EQ(Text::comparisonKey("STRASSE"), Text::comparisonKey("straße"));
  EXPECT_NE(Text::comparisonKey("\xFF"), Text::comparisonKey("\xFE"));
}

TEST(Text, PrefixesNeverCutACharacter) {
  EXPECT_EQ(Text::prefixBytes("aé漢😀", 9), "aé漢");
  EXPECT_EQ(Text::prefixBytes("aé漢😀", 6), "aé漢");
  EXPECT_EQ(Text::prefixBytes("aé漢😀", 5), "aé");
  EXPECT_EQ(Text::prefixBytes("é", 1), "");
  EXPECT_EQ(Text::prefixBytes("\x80\x80\x80\x80\x80", 4).size(), 4U);
  EXPECT_EQ(Text::prefixCharacters("aé漢😀", 3), "aé漢");
  EXPECT_EQ(Text::prefixCharacters("aé", 9), "aé");
}

TEST(Text, ColumnsCountWideAndCombiningCharacters) {
  EXPECT_EQ(Text::displayWidth("ab漢字e\u0301"), 7U);
  EXPECT_EQ(Text::fitToWidth("漢字漢字", 6), "漢字…");
  EXPECT_EQ(Text::fitToWidth("漢字漢字", 8), "漢字漢字");
  EXPECT_EQ(Text::fitToWidth("abcdef", 1), "…");
  EXPECT_EQ(Text::fitToWidth("abcdef", 0), "");
}

TEST(Text, ATerminalLineCannotBeBrokenOrDisguised) {
  EXPECT_EQ(Text::singleLine("a\nb\x1B[31mc\u202Etxt\u2028d\u0085\xFF"), "a b [31mctxt d \uFFFD");
}

TEST(Text, CredentialsInWebAddressesAreHidden) {
  struct Case {
    std::string text;
    std::string masked;
  };
  for (const auto& [text, masked] : std::vector<Case>{
           {"clone 'https://me:pass@host/x' and ssh://git@host", "clone 'https://***@host/x' and ssh://***@host"},
           {"http://token@host:80", "http://***@host:80"},
           {"https://:pass@host", "https://***@host"},
           {"https://me:p@s:s@host/a@b", "https://***@host/a@b"},
           {"https://a:b@c/https://d:e@f/", "https://***@c/https://***@f/"},
           {"https://host/a@b http://host me@host ://@x", "https://host/a@b http://host me@host ://@x"},
           {"\xFF://\xFF:\xFF@\xFF", "\xFF://***@\xFF"},
           {"https://user:sec/ret@host/path", "https://***@host/path"},
           {"https://user:sec#ret@host", "https://***@host"},
           {"https://host:8080/package@1.2", "https://host:8080/package@1.2"},
           {"git said 'https://a:secret@one/x' and \"ssh://secret@two:22/y\"",
            "git said 'https://***@one/x' and \"ssh://***@two:22/y\""},
       }) {
    EXPECT_EQ(Text::maskCredentials(text), masked);
  }
}

}  // namespace
}  // namespace orvanta
