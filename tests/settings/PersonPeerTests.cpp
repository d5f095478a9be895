#include <gtest/gtest.h>

#include <string>

#include "platform/AddressBook/ABAddressBook.h"
#include "settings/Person.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// A general vCard reader (Debian's libtext-vcard-perl) finds our cards, lines and parameters,
// and sees the values as written: escaped the dialect's way, untouched by its own rules. (It warns
// about the dialect's eight-part N line, which the standard does not know.)
TEST(PersonPeer, CardsReadByAGeneralVCardReader) {
  test::TempDir dir;
  const char* script = R"(use strict; use Text::vCard::Addressbook;
my $book = Text::vCard::Addressbook->new({source_file => $ARGV[0]});
my @cards = $book->vcards();
print "cards " . scalar(@cards) . "\n";
for my $card (@cards) {
  for my $type (qw(note tel email)) {
    my $nodes = $card->get($type) or next;
    for my $node (@$nodes) {
      my @types = grep { defined } $node->types();
      print "$type=" . $node->value() . "|" . join(",", sort @types) . "\n";
    }
  }
}
)";
  test::writeTextFile(dir.file("read.pl"), script);

  Person first;
  first.firstName = "Ann";
  first.note = "50% off; a:b\r\nnext";
  first.phonesArr.emplace_back(kABPersonPhoneHomeFAXLabel, Value("123"));
  first.emailArr.emplace_back("WORK", Value("ann@example.com"));
  first.to_vcardString();
  Person second;
  second.lastName = "Bo";
  second.phonesArr.emplace_back(kABPersonPhoneMobileLabel, Value("+86 10"));
  second.to_vcardString();
  test::writeTextFile(dir.file("backup.vcf"), first.vcardString + second.vcardString);

  test::CommandResult result =
      test::runCommand("perl " + dir.file("read.pl") + " " + dir.file("backup.vcf"));
  ASSERT_EQ(result.status, 0) << "perl with Text::vCard (libtext-vcard-perl) is needed";
  EXPECT_EQ(result.output,
            "cards 2\n"
            "note=50%25 off%3B a%3Ab%0D%0Anext|\n"
            "tel=123|fax,home\n"
            "email=ann@example.com|internet,work\n"
            "tel=+86 10|mobile\n");
}

}  // namespace
}  // namespace lumra
