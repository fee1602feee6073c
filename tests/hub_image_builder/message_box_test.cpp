// MessageBoxA on the simulated machine: the script answers in order, an unscripted question is
// declined, and every question is kept for the test to read.
#include <gtest/gtest.h>
#include <windows.h>
#include <winuser.h>

#include <nlohmann/json.hpp>

#include "sim/machine.h"
#include "sim/message_box.h"

namespace {

// The fourth question goes beyond the three scripted answers and so takes the default, no. The
// script is therefore consumed one answer per call, whatever the text or caption.
TEST(MessageBox, ScriptedAnswersComeInOrderThenNo) {
  sim::Machine::Reset();
  auto& boxes = sim::Machine::Get().Part<sim::MessageBoxes>();
  boxes.Script({sim::Answer::kYes, sim::Answer::kNo, sim::Answer::kYes});
  const UINT type = MB_YESNO | MB_ICONWARNING | MB_TASKMODAL;
  EXPECT_EQ(MessageBoxA(nullptr, "first?", "Warning", type), IDYES);
  EXPECT_EQ(MessageBoxA(nullptr, "second?", "Warning", type), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "third?", "Warning", type), IDYES);
  EXPECT_EQ(MessageBoxA(nullptr, "fourth?", "Other", MB_YESNO), IDNO);
  // The script is used up by now, and the question asked past its end does not count here either.
  EXPECT_EQ(boxes.Unanswered(), 0u);

  const std::vector<sim::Question> asked = boxes.Asked();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].text, "first?");
  EXPECT_EQ(asked[0].caption, "Warning");
  // The flags arrive combined: MB_YESNO 0x4 + MB_ICONWARNING 0x30 + MB_TASKMODAL 0x2000 = 0x2034.
  EXPECT_EQ(asked[0].type, 0x2034u);
  EXPECT_FALSE(asked[0].owner);
  EXPECT_EQ(asked[1].answer, sim::Answer::kNo);
  EXPECT_EQ(asked[3].caption, "Other");
  EXPECT_EQ(asked[3].type, 4u);
  EXPECT_EQ(asked[3].answer, sim::Answer::kNo);
}

TEST(MessageBox, UnscriptedQuestionIsDeclined) {
  sim::Machine::Reset();
  EXPECT_EQ(MessageBoxA(nullptr, "Proceed?", nullptr, MB_YESNO), IDNO);
  const auto asked = sim::Machine::Get().Part<sim::MessageBoxes>().Asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, "Proceed?");
  EXPECT_EQ(asked[0].caption, "Error");  // a box without a caption says so
}

// A script given as JSON acts like one given through Script(): two answers, then no for the third
// question.
TEST(MessageBox, MachineDescriptionScriptsTheAnswers) {
  sim::Machine::LoadJson(nlohmann::json::parse(R"({"messageBox": {"answers": ["no", "yes"]}})"));
  EXPECT_EQ(MessageBoxA(nullptr, "a", "Warning", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "b", "Warning", MB_YESNO), IDYES);
  EXPECT_EQ(MessageBoxA(nullptr, "c", "Warning", MB_YESNO), IDNO);
  // Three, not more: questions that earlier tests asked in the same process are gone after
  // LoadJson().
  EXPECT_EQ(sim::Machine::Get().Part<sim::MessageBoxes>().Asked().size(), 3u);

  EXPECT_THROW(sim::Machine::LoadJson(nlohmann::json::parse(R"({"messageBox": {"answers": ["maybe"]}})")),
               std::exception);
  // The misspelt key "answer" must be refused. If it were ignored, every question would be
  // declined with no hint why.
  EXPECT_THROW(sim::Machine::LoadJson(nlohmann::json::parse(R"({"messageBox": {"answer": ["yes"]}})")), std::exception);
}

}  // namespace
