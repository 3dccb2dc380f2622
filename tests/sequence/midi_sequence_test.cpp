#include "sequence/midi_sequence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tremolynx {
namespace {

SequenceItem MakeItem(uint8_t kind, uint32_t time, uint16_t channel, uint16_t data1, uint16_t data2,
                      uint32_t param) {
  return {.kind = kind,
          .time = time,
          .param = param,
          .channel = channel,
          .data1 = data1,
          .data2 = data2};
}

struct TextCase {
  const char* name;
  std::string text;
  SequenceItem item;
  std::string written_back;
};

void PrintTo(const TextCase& c, std::ostream* out) {
  *out << c.name;
}

class ExchangeText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ExchangeText, ReadsTheGroupAndWritesItBackInCapitals) {
  const TextCase& c = GetParam();
  const auto sequence = MidiSequence::CreateFromText(c.text);
  ASSERT_EQ(sequence->Count(), 1);
  EXPECT_EQ(sequence->Item(0), c.item);
  EXPECT_EQ(sequence->AsText(), c.written_back);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, ExchangeText,
    ::testing::Values(
        TextCase{"NoteOn", "0000003E8003C6400000000", MakeItem(0, 1000, 0, 60, 100, 0),
                 "0000003E8003C6400000000"},
        TextCase{"TimedNote", "2000000FA09247F000001F4", MakeItem(2, 250, 9, 36, 127, 500),
                 "2000000FA09247F000001F4"},
        TextCase{"SmallLetters", "000000abc003c6400000000", MakeItem(0, 2748, 0, 60, 100, 0),
                 "000000ABC003C6400000000"},
        // Field order in the text differs from the declaration order: Param comes last.
        TextCase{"FullRangeTimeAndParam", "1FFFFFFFFfeDCba80000001",
                 MakeItem(1, 0xFFFFFFFF, 0xFE, 0xDC, 0xBA, 0x80000001), "1FFFFFFFFFEDCBA80000001"},
        // A loop marker's remaining repeats come from its count, not from the text.
        TextCase{"LoopMarkerRepeatsFromCount", "5000007D0037F0000000064",
                 MakeItem(5, 2000, 3, 2, 0, 100), "5000007D003020000000064"},
        TextCase{"LoopMarkerWithoutEndKeepsData1", "5000007D0007F0000000064",
                 MakeItem(5, 2000, 0, 0x7F, 0, 100), "5000007D0007F0000000064"},
        TextCase{"UnknownKindKept", "F0000000102030400000005", MakeItem(15, 1, 2, 3, 4, 5),
                 "F0000000102030400000005"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExchangeTextSequence, EmptyTextIsEmptySequenceAndBack) {
  const auto sequence = MidiSequence::CreateFromText("");
  EXPECT_EQ(sequence->Count(), 0);
  EXPECT_EQ(sequence->AsText(), "");
}

TEST(ExchangeTextSequence, ItemsKeepTextOrderAndRoundTrip) {
  const std::string text =
      "0000003E8003C6400000000"
      "2000000FA09247F000001F4"
      "90000000000000000000000";
  const auto sequence = MidiSequence::CreateFromText(text);
  ASSERT_EQ(sequence->Count(), 3);
  EXPECT_EQ(sequence->Item(0).time, 1000u);
  EXPECT_EQ(sequence->Item(1).kind, 2);
  EXPECT_EQ(sequence->Item(2).kind, 9);
  EXPECT_EQ(sequence->AsText(), text);
}

// Each field of a group and the text it names in the error: every position of the group is
// covered, so a digit check missing on any one field shows.
TEST(ExchangeTextRefused, NonDigitAnywhereFailsNamingItsField) {
  const std::string good = "2000000FA09247F000001F4";
  const struct {
    std::size_t offset, width;
  } fields[] = {{0, 1}, {1, 8}, {9, 2}, {11, 2}, {13, 2}, {15, 8}};
  for (const char bad : {'G', ' ', '-', '+', 'g', '\0'}) {
    for (std::size_t position = 0; position < good.size(); ++position) {
      std::string text = good + good;
      text[good.size() + position] = bad;  // in the second group: the first is read already
      std::string field;
      for (const auto& f : fields) {
        if (position < f.offset || position >= f.offset + f.width) continue;
        field = good.substr(f.offset, f.width);
        // A zero byte would cut what() short, so the message spells it out.
        field.replace(position - f.offset, 1,
                      bad == '\0' ? std::string("\\x00") : std::string(1, bad));
      }
      try {
        MidiSequence::CreateFromText(text);
        ADD_FAILURE() << "accepted " << int(bad) << " at " << position;
      } catch (const SequenceTextError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "'$" + field + "' n'est pas une valeur entière correcte")
            << int(bad) << " at " << position;
      }
    }
  }
}

TEST(ExchangeTextRefused, GInTimeGivesTheExactMessage) {
  EXPECT_THROW(
      {
        try {
          MidiSequence::CreateFromText("00000G3E8003C6400000000");
        } catch (const Exception& error) {
          EXPECT_STREQ(error.what(), "'$0000G3E8' n'est pas une valeur entière correcte");
          throw;
        }
      },
      SequenceTextError);
}

// Fields are counted in bytes, but a character of several bytes may straddle a field's edge: the
// message quotes it whole, so the error log never holds a broken character.
TEST(ExchangeTextRefused, AFieldIsQuotedInWholeCharacters) {
  const std::string good = "0000003E8003C6400000000";
  const auto with = [&](std::size_t offset, const std::string& bytes) {
    return std::string(good).replace(offset, bytes.size(), bytes);
  };
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      // "é" (C3 A9) begins in the kind field and ends in the time field.
      {with(0, "\xc3\xa9"), "\xc3\xa9"},
      // "€" (E2 82 AC) begins in the time field's last byte and runs into the channel field.
      {with(8, "\xe2\x82\xac"), "000003E\xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.text.size() % 23, 0u) << c.text;
    try {
      MidiSequence::CreateFromText(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const SequenceTextError& error) {
      EXPECT_EQ(std::string(error.what()), "'$" + c.quoted + "' n'est pas une valeur entière correcte");
    }
  }
}

TEST(ExchangeTextRefused, LengthNotAMultipleOf23) {
  const std::string group = "0000003E8003C6400000000";
  for (const std::string& text :
       {std::string("0"), group.substr(0, 22), group + "0", group + group.substr(0, 22)}) {
    try {
      MidiSequence::CreateFromText(text);
      ADD_FAILURE() << "accepted a text of " << text.size() << " characters";
    } catch (const SequenceTextError& error) {
      EXPECT_EQ(std::string(error.what()), "Sequence text of " + std::to_string(text.size()) +
                                               " characters is not made of 23-character items");
    }
  }
}

TEST(SequenceItems, AddItemAppendsWithParamZeroNotPlayed) {
  MidiSequence sequence;
  sequence.AddItem(sequence_kind::kNoteOn, 12, 3, 60, 100);
  sequence.AddItem(sequence_kind::kProgramChange, 7, 1, 10, 9);
  ASSERT_EQ(sequence.Count(), 2);
  EXPECT_EQ(sequence.Item(0), MakeItem(0, 12, 3, 60, 100, 0));
  EXPECT_EQ(sequence.Item(1), MakeItem(3, 7, 1, 10, 9, 0));
  EXPECT_THROW(sequence.Item(2), std::out_of_range);
  EXPECT_THROW(sequence.Item(-1), std::out_of_range);
  EXPECT_EQ(sequence.AsText(), std::string("0"
                                           "0000000C"
                                           "03"
                                           "3C"
                                           "64"
                                           "00000000") +
                                   "3"
                                   "00000007"
                                   "01"
                                   "0A"
                                   "09"
                                   "00000000");
}

// Recording appends on input callback threads while the user-interface thread reads the text:
// every read sees whole items, and each thread's items keep their order.
TEST(SequenceItems, AppendsFromSeveralThreadsWhileTextIsRead) {
  constexpr int kThreads = 4;
  constexpr uint32_t kPerThread = 5000;
  MidiSequence sequence;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string text = sequence.AsText();
      EXPECT_EQ(text.size() % MidiSequence::kTextItemLength, 0u);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&sequence, t] {
      for (uint32_t i = 0; i < kPerThread; ++i)
        sequence.AddItem(sequence_kind::kNoteOn, i, static_cast<uint16_t>(t), 60, 100);
    });
  for (auto& writer : writers) writer.join();
  done = true;
  reader.join();

  const auto items = MidiSequence::CreateFromText(sequence.AsText())->Snapshot();
  ASSERT_EQ(items.size(), kThreads * kPerThread);
  std::vector<uint32_t> next(kThreads, 0);
  for (const SequenceItem& item : items) {
    ASSERT_LT(item.channel, kThreads);
    EXPECT_EQ(item.time, next[item.channel]++);
  }
}

// A player waits on the sequence's lock for its next item; an append must wake it.
TEST(SequenceItems, AppendWakesAWaiter) {
  MidiSequence sequence;
  std::atomic<bool> waiting{false};
  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    std::unique_lock lock(sequence.Mutex());
    waiting = true;  // the lock is held until the wait releases it, so the append comes later
    // Only a notification ends a wait before the deadline; an item found after a time-out was
    // appended without one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sequence.ItemAdded().wait_until(lock, deadline) == std::cv_status::no_timeout) {
      if (!sequence.ItemsLocked().empty()) {
        woken = true;
        return;
      }
    }
  });
  while (!waiting.load()) std::this_thread::yield();
  sequence.AddItem(sequence_kind::kNoteOn, 1, 0, 60, 100);
  waiter.join();
  EXPECT_TRUE(woken.load()) << "the append did not wake the waiter within 30 s";
}

}  // namespace
}  // namespace tremolynx
