// A contacts restore as the contacts screen runs it once the backup file is on the device: the
// file of 5,000, 10,000 and 20,000 cards read (parseFromFile), then every device contact replaced
// by its cards (savePeoples) and the address book saved. Each round starts from a device holding
// one other contact. The contacts are of the common kind: a name, two numbers, a mail address, a
// postal address and a note. Prints the median restore time per size at the end, and how it
// grows from one size to the next (2.0 when linear).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/common/BenchSupport.h"
#include "platform/AddressBook/ABAddressBook.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "settings/AddressBookParser.h"
#include "settings/Person.h"

namespace {

constexpr int kSizes[] = {5000, 10000, 20000};

std::string backupFile(int contacts) {
  return lumra::bench::Scratch().file("backup-" + std::to_string(contacts) + ".vcf");
}

// The backup file of `contacts` cards, written once per size.
void writeBackup(int contacts) {
  std::ofstream out(backupFile(contacts), std::ios::binary);
  for (int i = 0; i < contacts; ++i) {
    lumra::Person person;
    person.firstName = "名" + std::to_string(i);
    person.lastName = "Contact";
    person.organization = "Example Trading Co.";
    person.note = "met at the fair; call after 6 pm";
    person.phonesArr.emplace_back(lumra::kABPersonPhoneMobileLabel,
                                  lumra::Value("138" + std::to_string(10000000 + i)));
    person.phonesArr.emplace_back(lumra::kABWorkLabel,
                                  lumra::Value("010-6262" + std::to_string(i)));
    person.emailArr.emplace_back("WORK", lumra::Value("c" + std::to_string(i) + "@example.com"));
    person.addrsArr.emplace_back(
        lumra::kABHomeLabel,
        lumra::Value{{lumra::kABPersonAddressStreetKey, lumra::Value(std::to_string(i) + " Road")},
                     {lumra::kABPersonAddressCityKey, lumra::Value("Beijing")},
                     {lumra::kABPersonAddressCountryKey, lumra::Value("China")}});
    person.to_vcardString();
    out << person.vcardString;
  }
}

// The device before a restore: one contact the restore replaces.
void resetDevice() {
  std::filesystem::remove_all(std::filesystem::path(lumra::ABAddressBookStorePath()).parent_path());
  lumra::ABAddressBookRef book = lumra::ABAddressBookCreate();
  lumra::ABRecordRef stranger = lumra::ABPersonCreate();
  lumra::ABRecordSetValue(stranger, lumra::kABPersonFirstNameProperty, lumra::Value("Stranger"));
  lumra::ABAddressBookAddRecord(book, stranger);
  lumra::ABAddressBookSave(book);
}

void BM_ContactsRestore(benchmark::State& state) {
  const int contacts = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    resetDevice();
    state.ResumeTiming();
    lumra::AddressBookParser parser;
    if (!parser.parseFromFile(backupFile(contacts)) || !parser.savePeoples()) {
      state.SkipWithError("restore failed");
      return;
    }
    state.PauseTiming();
    if (lumra::ABAddressBookGetPersonCount(lumra::ABAddressBookCreate()) != contacts) {
      state.SkipWithError("contacts missing after the restore");
    }
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ContactsRestore)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!lumra::bench::CleanUpAfterAnyExit()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  lumra::NSSetHomeDirectory(lumra::bench::Scratch().path());
  // A device that never asks for access: the restore runs on this thread, with no main loop to
  // carry the answer.
  lumra::ABAddressBookSetAuthorizationForTesting(lumra::ABAccessAnswer::kNoRequest);
  for (int contacts : kSizes) writeBackup(contacts);
  lumra::bench::MedianReporter reporter(lumra::bench::MedianReporter::Time::Real);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nrestore time, median (ms)\n");
  std::optional<double> previous;
  for (int contacts : kSizes) {
    std::optional<double> time = reporter.time("BM_ContactsRestore/" + std::to_string(contacts));
    if (!time) {
      std::printf("%6d contacts: failed\n", contacts);
      return 1;
    }
    if (previous) {
      std::printf("%6d contacts: %9.1f   (x%.2f for twice the contacts)\n", contacts, *time,
                  *time / *previous);
    } else {
      std::printf("%6d contacts: %9.1f\n", contacts, *time);
    }
    previous = time;
  }
  return 0;
}
