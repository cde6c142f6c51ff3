// The operator's menus and the readers every dialogue uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jx::console {

class ConsoleInput;
class HandController;

// --- Readers ---------------------------------------------------------------------------------
// Each prints its prompt and asks again on an empty or malformed line as the console's
// dialogues do. False only at the end of input: the caller then abandons its action silently.
bool ReadInt(ConsoleInput& input, const std::string& prompt, std::int32_t& value);
bool ReadDouble(ConsoleInput& input, const std::string& prompt, double& value);
bool ReadIntOrDefault(ConsoleInput& input, const std::string& prompt, std::int32_t& value,
                      std::int32_t default_value);
// Discards pending input, then everything through the next line end.
void FlushStdin(ConsoleInput& input);

// --- Main menu -------------------------------------------------------------------------------
// Runs until the operator chooses Exit; the end of input leaves it the same way.
void MainMenu(HandController& controller, ConsoleInput& input);

// --- Joint angles (main menu options 1 and 2) ------------------------------------------------
struct JointInfo {
  double full_scale_deg;
  const char* range_text;
  double closed_preset_deg;
};
extern const JointInfo kJoints[6];

double CountToAngle(int joint, std::uint16_t count);  // joint 1..6
std::uint16_t AngleToCount(int joint, double angle_deg);

// The joint angle in degrees, or -1.0 when it cannot be read.
double GetMotorAngle(HandController& controller, int motor_id);
// Sends six joint targets (degrees, joint 1 first).
void SendJointAngles(HandController& controller, const std::vector<double>& angles,
                     std::int32_t speed, std::int32_t current, std::int32_t hand,
                     std::int32_t control_mode);

void JointAngleQuery(HandController& controller, ConsoleInput& input);
void AngleControlMenu(HandController& controller, ConsoleInput& input);
void HandClosedPreset(HandController& controller, ConsoleInput& input);
void HandOpenPreset(HandController& controller, ConsoleInput& input);
void SingleJointAngleControl(HandController& controller, ConsoleInput& input);

}  // namespace jx::console
