// The operator's menus and the readers every dialogue uses.
#pragma once

#include <cstddef>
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

// --- Sub-menus (main menu options 5 to 9) ------------------------------------------------------
void LogManagementMenu(HandController& controller, ConsoleInput& input);
void AdvancedControlMenu(HandController& controller, ConsoleInput& input);
void DeviceInformationMenu(HandController& controller, ConsoleInput& input);
void MotionParameterMenu(HandController& controller, ConsoleInput& input);
void TouchFunctionMenu(HandController& controller, ConsoleInput& input);

// The device time word: year since 2000 in bits 8-17, month 18-21, day 22-26, hour 27-31,
// minute 32-37, second 38-43, each value masked to its field.
std::uint64_t PackDeviceTime(std::int32_t year, std::int32_t month, std::int32_t day,
                             std::int32_t hour, std::int32_t minute, std::int32_t second);
// Sets the motor's clock by a library call on the controller's worker thread and waits for it
// at most `timeout_ms` + 500 ms. True when the call finished in time with result 0.
bool SetDeviceTimeWithWatchdog(HandController& controller, std::uint8_t motor, std::uint64_t word,
                               std::uint16_t timeout_ms);

// The two stroke queries of the motion parameter menu; true when the library answered 0.
bool GetStrokeUpper(HandController& controller, std::uint8_t motor, std::uint32_t& value,
                    std::uint16_t timeout_ms);
bool GetStrokeLower(HandController& controller, std::uint8_t motor, std::uint32_t& value,
                    std::uint16_t timeout_ms);

// The touch value buffer and its texts: the dump (16 bytes a line, a line end after the last),
// the single-point three-axis decode (6 bytes a finger, one to six fingers) and the eight-point
// array decode. Bytes beyond `length` read as 0.
inline constexpr std::size_t kTouchBufferBytes = 40;
std::string TouchDumpText(const std::uint8_t* bytes, std::size_t length);
std::string FingerForcesText(const std::uint8_t* bytes, std::size_t length);
std::string EightPointText(const std::uint8_t* bytes, std::size_t length);
// Prints FingerForcesText.
void DecodeFingerForces(const std::uint8_t* bytes, std::size_t length);

// --- Timed polling (main menu options 3 and 4) ------------------------------------------------
void TimedSendStatusRequest(HandController& controller, ConsoleInput& input);
void TimedReadJointAngles(HandController& controller, ConsoleInput& input);

}  // namespace jx::console
