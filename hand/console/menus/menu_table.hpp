// The two mechanisms every menu of the console stands on. A menu is a table of rows {number,
// label, action}: its printed text and its dispatch both come from the rows. An action that
// asks for a motor and values and then makes one hand request is a ParamAction row, run by
// the one parameter-action runner.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace jx::console {

class ConsoleInput;
class HandController;

struct MenuContext {
  HandController& controller;
  ConsoleInput& input;
};

using MenuAction = std::function<void(MenuContext&)>;

struct MenuRow {
  std::int32_t number;
  const char* label;  // printed after "N. "
  MenuAction action;  // empty: the row leaves the menu
};

using MenuRows = std::vector<MenuRow>;

// The options, each "N. label", joined by `separator` (a line end, or two blanks on one line).
std::string MenuText(const MenuRows& rows, const char* separator);
const MenuRow* FindRow(const MenuRows& rows, std::int32_t number);

struct SubMenu {
  const char* title;  // framed by five equals signs
  MenuRows rows;      // the last row leaves
  const char* prompt;
};

// Shows the menu and runs the chosen rows until the row that leaves or the end of input. An
// empty line and a line that is no number show the menu again silently; an unlisted number
// says so first.
void RunSubMenu(const SubMenu& menu, MenuContext& ctx);

// A second prompt inside an action: the options on one line, then the prompt. An empty line,
// an unlisted number or the end of input go back without a word; a line that is no number
// throws (the main menu reports it).
void RunChoice(const MenuRows& rows, const char* prompt, MenuContext& ctx);

// --- The parameter action pattern ------------------------------------------------------------

inline constexpr int kMaxActionValues = 6;
using ActionValues = std::array<std::int32_t, kMaxActionValues>;

struct ValuePrompt {
  const char* text;
  std::int32_t default_value = 0;  // an empty line gives it (ReadIntOrDefault)
  const char* legend = nullptr;    // a line printed before the prompt
  // A default taken from the local time at the start of the action (the device time's fields),
  // instead of the one above; every prompt of one action sees the same instant.
  std::int32_t (*current_default)(const std::tm& now) = nullptr;
  // Required values are read with ReadInt and must lie in [min, max]; outside it `refusal` is
  // printed and the action ends.
  bool required = false;
  std::int32_t min = 0;
  std::int32_t max = 0;
  const char* refusal = nullptr;
};

// The hand-library form of an action: makes its request for `motor` with the values read, and
// gives the text printed right after the success message (often empty), or nothing when the
// request failed (a missing library or export included).
using LibraryForm = std::optional<std::string> (*)(HandController& controller, std::uint8_t motor,
                                                   const ActionValues& values);

// The EtherCAT SDO tunnel form of an action: its tunnel command code, the request bytes after
// the code, and what the success line shows from the reply.
using TunnelRequest = std::vector<std::uint8_t> (*)(const ActionValues& values);
using TunnelReading = std::optional<std::string> (*)(const std::vector<std::uint8_t>& reply);

struct TunnelForm {
  std::uint8_t code = 0;            // 0: the action goes through the library on every bus
  const char* name = nullptr;       // named in its device-failure line; null: no 0xFF check
  TunnelRequest request = nullptr;  // null: the code alone
  TunnelReading reading = nullptr;  // null: the success line alone; nothing read: a failure
};

struct ParamAction {
  const char* header;  // the title framed by three equals signs; null: none
  std::vector<ValuePrompt> prompts;
  LibraryForm library;
  const char* success;
  const char* failure;
  const char* invalid_motor = nullptr;  // printed for a motor outside 1-6; null: silent
  // Chosen by the runner in place of `library` while the console runs the EtherCAT bus.
  TunnelForm tunnel = {};
};

// Header, motor ID, values, request, one result line.
void RunParamAction(const ParamAction& action, MenuContext& ctx);
// The tunnel form's request and reply: the text after the success line, or nothing (failed
// exchange, a device failure reported in byte 1, or a reply the reading does not accept).
std::optional<std::string> RunTunnelForm(const ParamAction& action, HandController& controller,
                                         std::uint8_t motor, const ActionValues& values);
// A row action that runs `action` (which must outlive the row).
MenuAction Param(const ParamAction& action);

inline constexpr const char* kMotorIdPrompt = "Enter motor ID (1-6) / 请输入电机ID (1-6): ";

}  // namespace jx::console
