// The EtherCAT master layer as the console uses it: the library of buses/ethercat_layer_api.h,
// loaded by its plain name through the system loader and bound by name once. Any library that
// exports those functions with their semantics can take the place of the kit's own layer. A
// missing library, a missing function or another interface revision leaves the layer unbound:
// then every call fails (the adapter never opens).
#pragma once

#include <cstdint>
#include <string>

#include "app/hand_lib.hpp"
#include "buses/ethercat_layer_api.h"

namespace jx::console {

class EtherCatLayer {
 public:
  EtherCatLayer();
  EtherCatLayer(const EtherCatLayer&) = delete;
  EtherCatLayer& operator=(const EtherCatLayer&) = delete;

  bool Bound() const { return bound_; }

  int Init(const std::string& ifname);
  int Config(void* iomap);
  int SlaveCount();
  JxEcSlave Slave(std::uint16_t slave);  // a zeroed record for an entry the layer lacks
  void GroupWkc(std::uint16_t& outputs_wkc, std::uint16_t& inputs_wkc);
  bool ConfigDc();
  bool IsError();
  std::string PopError();
  int SdoRead(std::uint16_t slave, std::uint16_t index, std::uint8_t subindex, int& size,
              void* data, int timeout_us);
  int SdoWrite(std::uint16_t slave, std::uint16_t index, std::uint8_t subindex, int size,
               const void* data, int timeout_us);
  std::uint16_t StateCheck(std::uint16_t slave, std::uint16_t state, int timeout_us);
  int ReadState();
  int WriteState(std::uint16_t slave, std::uint16_t state);
  int SendProcessData();
  int ReceiveProcessData(int timeout_us);
  std::string AlStatusText(std::uint16_t code);
  void Close();

 private:
  struct Table {
    JxEcInitFn* init = nullptr;
    JxEcConfigFn* config = nullptr;
    JxEcSlaveCountFn* slave_count = nullptr;
    JxEcSlaveInfoFn* slave_info = nullptr;
    JxEcGroupWkcFn* group_wkc = nullptr;
    JxEcConfigDcFn* config_dc = nullptr;
    JxEcIsErrorFn* is_error = nullptr;
    JxEcElist2StringFn* elist2string = nullptr;
    JxEcSdoReadFn* sdo_read = nullptr;
    JxEcSdoWriteFn* sdo_write = nullptr;
    JxEcStateCheckFn* state_check = nullptr;
    JxEcReadStateFn* read_state = nullptr;
    JxEcWriteStateFn* write_state = nullptr;
    JxEcSendProcessDataFn* send = nullptr;
    JxEcReceiveProcessDataFn* receive = nullptr;
    JxEcAlStatusCode2StringFn* al_text = nullptr;
    JxEcCloseFn* close = nullptr;
  };
  bool Bind();

  LoadedModule module_;
  Table fn_{};
  bool bound_ = false;
};

}  // namespace jx::console
