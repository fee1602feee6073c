// The user in front of the machine, as far as message boxes go: the answers a test or the
// machine description scripts, given in order, and every question asked, to be read back.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace sim {

// The button a box returns.
enum class Answer : int32_t { kYes = 6, kNo = 7 };

struct Question {
  std::string text;
  std::string caption;
  uint32_t type = 0;   // the box's style flags (buttons, icon, modality)
  bool owner = false;  // a window owns the box
  Answer answer = Answer::kNo;
};

class SIM_API MessageBoxes : public Component {
 public:
  // Answers for the next questions, after those still waiting.
  void Script(const std::vector<Answer>& answers);
  // The next scripted answer; once they run out, No.
  Answer Ask(const std::string& text, const std::string& caption, uint32_t type, bool owner);
  std::vector<Question> Asked() const;
  size_t Unanswered() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Answer> script_;
  std::vector<Question> asked_;
};

}  // namespace sim
