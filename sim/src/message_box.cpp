// Scripted answers to message boxes, and the "messageBox" section of the machine description.
#include "sim/message_box.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sim {

// New answers queue up behind those still waiting, so several calls add to one script.
void MessageBoxes::Script(const std::vector<Answer>& answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.insert(script_.end(), answers.begin(), answers.end());
}

// Takes the oldest scripted answer, or kNo once the script is empty. The question is logged
// together with the answer it got.
Answer MessageBoxes::Ask(const std::string& text, const std::string& caption, uint32_t type, bool owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  Answer answer = Answer::kNo;
  if (!script_.empty()) {
    answer = script_.front();
    script_.pop_front();
  }
  asked_.push_back({text, caption, type, owner, answer});
  return answer;
}

std::vector<Question> MessageBoxes::Asked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return asked_;
}

// Above zero after a run, this means fewer boxes were shown than the script expected.
size_t MessageBoxes::Unanswered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return script_.size();
}

namespace {

using nlohmann::json;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("machine description: messageBox: " + what);
}

// Answers are collected first and handed over in one go, so a bad entry throws before the script
// changes.
void LoadMessageBox(Machine& machine, const json& section) {
  if (!section.is_object()) Fail("the section must be an object");
  std::vector<Answer> answers;
  for (auto it = section.begin(); it != section.end(); ++it) {
    if (it.key() == "comment") continue;
    if (it.key() != "answers") Fail("unknown key \"" + it.key() + "\"");
    if (!it.value().is_array()) Fail("answers must be a list");
    for (const json& answer : it.value()) {
      // A JSON value of another type compares unequal to both texts and ends in Fail, so it needs
      // no type check.
      if (answer == "yes")
        answers.push_back(Answer::kYes);
      else if (answer == "no")
        answers.push_back(Answer::kNo);
      else
        Fail("an answer is \"yes\" or \"no\", got " + answer.dump());
    }
  }
  machine.Part<MessageBoxes>().Script(answers);
}

// Constructed during static initialisation, so that the section name is known when a description
// is loaded.
const SectionRegistrar kMessageBoxSection("messageBox", LoadMessageBox);

}  // namespace

}  // namespace sim
