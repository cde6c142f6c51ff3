// Bus selection before anything is opened, and the retry dialogue after a failed open.
#pragma once

#include <string>
#include <vector>

#include "buses/bus.hpp"

namespace jx::console {

class ConsoleInput;
class HandController;

enum class RetryChoice { kRetry, kExit };

// Asks for the bus and its parameters and records them in the controller. True when bus 2 to 5
// was chosen; false for PCAN (chosen or fallen back to). At the end of input every answer
// counts as an empty line, so the defaults apply and the selection always ends.
bool SelectCommunicationMode(HandController& controller, ConsoleInput& input);

// After a failed open: retry, change the settings and retry, or exit. The end of input
// counts as exit, so a finished script never retries for ever.
RetryChoice RunRetryDialogue(BusKind bus, HandController& controller, ConsoleInput& input);

// The network adapters of the last listing, in the order the capture library reported them.
extern std::vector<std::string> g_adapter_names;
extern std::vector<std::string> g_adapter_descriptions;

// Prints the capture library's adapters and refills the two lists.
void ListNetworkAdapters();
// The interface name for the operator's answer: a listed number, the first adapter for an empty
// answer, else the text itself.
std::string SelectAdapter(const std::string& text);

}  // namespace jx::console
