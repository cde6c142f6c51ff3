// The open and send operations of the five buses, one implementation file each.
#pragma once

#include <cstdint>

#include "app/hand_lib.hpp"

namespace jx::console {

class HandController;

// Bus open operations run by Initialize; false sends the operator into the bus's retry dialogue.
bool OpenRs485Port(HandController& controller);
bool OpenCanalyst(HandController& controller);
bool OpenEtherCat(HandController& controller);
bool OpenZcanFd(HandController& controller);

// Send branches of SendCanMsg: 0 sent, 1 not sent.
std::uint8_t Rs485Send(HandController& controller, const CanMsg& msg);
std::uint8_t CanalystSend(HandController& controller, const CanMsg& msg);
std::uint8_t EtherCatSend(HandController& controller, const CanMsg& msg);
std::uint8_t ZcanSend(HandController& controller, const CanMsg& msg);
std::uint8_t PcanSend(HandController& controller, const CanMsg& msg);

// PCAN: creates the binding and opens the channel (Initialize's PCAN step); throws when the
// PCAN-Basic library is missing.
bool OpenPcan(HandController& controller);
void ClosePcan(HandController& controller);
void PcanReceiveThread(HandController& controller);

// CAN FD analyser bit rates chosen in the bus dialogue.
extern std::uint32_t g_canfd_nominal_bps;
extern std::uint32_t g_canfd_data_bps;

}  // namespace jx::console
