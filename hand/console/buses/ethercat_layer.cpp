/*
 * Each call goes through a table of function pointers that the constructor fills once from the
 * master library. The bound flag guards the table: with it false, the wrappers return zero, false,
 * an empty text or a zeroed record and do not touch a pointer. Binding is all or nothing, so one
 * flag answers for the whole table. The class adds no locking of its own and leaves that to the
 * library behind it.
 */
#include "buses/ethercat_layer.hpp"

#include "platform/platform.hpp"

namespace jx::console {

// The table is cleared before the module is let go, so a failed binding leaves no pointer into a
// library that may be gone. There is no second attempt: an object that starts unbound stays
// unbound.
EtherCatLayer::EtherCatLayer() {
  module_.Adopt(platform::LoadSystemModule(platform::kEtherCatMasterFile));
  bound_ = Bind();
  if (!bound_) {
    fn_ = Table{};
    module_.Reset();
  }
}

bool EtherCatLayer::Bind() {
  auto* revision = module_.Find<JxEcLayerRevisionFn>("ec_layer_revision");
  // The revision is checked before the other names are looked up, because a library of another
  // revision could export the same names with other arguments.
  if (revision == nullptr || revision() != JX_EC_LAYER_REVISION) return false;
  fn_.init = module_.Find<JxEcInitFn>("ec_init");
  fn_.config = module_.Find<JxEcConfigFn>("ec_config");
  fn_.slave_count = module_.Find<JxEcSlaveCountFn>("ec_slavecount");
  fn_.slave_info = module_.Find<JxEcSlaveInfoFn>("ec_slaveinfo");
  fn_.group_wkc = module_.Find<JxEcGroupWkcFn>("ec_groupwkc");
  fn_.config_dc = module_.Find<JxEcConfigDcFn>("ec_configdc");
  fn_.is_error = module_.Find<JxEcIsErrorFn>("ec_iserror");
  fn_.elist2string = module_.Find<JxEcElist2StringFn>("ec_elist2string");
  fn_.sdo_read = module_.Find<JxEcSdoReadFn>("ec_SDOread");
  fn_.sdo_write = module_.Find<JxEcSdoWriteFn>("ec_SDOwrite");
  fn_.state_check = module_.Find<JxEcStateCheckFn>("ec_statecheck");
  fn_.read_state = module_.Find<JxEcReadStateFn>("ec_readstate");
  fn_.write_state = module_.Find<JxEcWriteStateFn>("ec_writestate");
  fn_.send = module_.Find<JxEcSendProcessDataFn>("ec_send_processdata");
  fn_.receive = module_.Find<JxEcReceiveProcessDataFn>("ec_receive_processdata");
  fn_.al_text = module_.Find<JxEcAlStatusCode2StringFn>("ec_ALstatuscode2string");
  fn_.close = module_.Find<JxEcCloseFn>("ec_close");
  // A table with sixteen of the seventeen functions counts as unbound, so the wrappers need no
  // null check for each pointer.
  const bool all = fn_.init && fn_.config && fn_.slave_count && fn_.slave_info && fn_.group_wkc &&
                   fn_.config_dc && fn_.is_error && fn_.elist2string && fn_.sdo_read &&
                   fn_.sdo_write && fn_.state_check && fn_.read_state && fn_.write_state &&
                   fn_.send && fn_.receive && fn_.al_text && fn_.close;
  return all;
}

int EtherCatLayer::Init(const std::string& ifname) {
  return bound_ ? fn_.init(ifname.c_str()) : 0;
}
int EtherCatLayer::Config(void* iomap) {
  return bound_ ? fn_.config(0, iomap) : 0;
}
int EtherCatLayer::SlaveCount() {
  return bound_ ? fn_.slave_count() : 0;
}
// The record is zeroed again when the layer refuses the entry, so a partly written one does not
// reach the caller.
JxEcSlave EtherCatLayer::Slave(std::uint16_t slave) {
  JxEcSlave s{};
  if (!bound_ || fn_.slave_info(slave, &s) == 0) s = JxEcSlave{};
  // Callers print the name as a C string, so the last byte is forced to zero whatever the library
  // wrote.
  s.name[sizeof s.name - 1] = '\0';
  return s;
}
void EtherCatLayer::GroupWkc(std::uint16_t& outputs_wkc, std::uint16_t& inputs_wkc) {
  outputs_wkc = inputs_wkc = 0;
  if (bound_) fn_.group_wkc(&outputs_wkc, &inputs_wkc);
}
bool EtherCatLayer::ConfigDc() {
  return bound_ && fn_.config_dc() > 0;
}
bool EtherCatLayer::IsError() {
  return bound_ && fn_.is_error() != 0;
}
std::string EtherCatLayer::PopError() {
  char text[256] = {};
  if (bound_) fn_.elist2string(text, sizeof text);
  text[sizeof text - 1] = '\0';
  return text;
}
// The fixed 0 selects a single subindex. size goes in as the capacity of data and comes back as
// the bytes copied; unbound, it keeps the caller's value, so check the result first.
int EtherCatLayer::SdoRead(std::uint16_t slave, std::uint16_t index, std::uint8_t subindex,
                           int& size, void* data, int timeout_us) {
  return bound_ ? fn_.sdo_read(slave, index, subindex, 0, &size, data, timeout_us) : 0;
}
int EtherCatLayer::SdoWrite(std::uint16_t slave, std::uint16_t index, std::uint8_t subindex,
                            int size, const void* data, int timeout_us) {
  return bound_ ? fn_.sdo_write(slave, index, subindex, 0, size, data, timeout_us) : 0;
}
std::uint16_t EtherCatLayer::StateCheck(std::uint16_t slave, std::uint16_t state, int timeout_us) {
  return bound_ ? fn_.state_check(slave, state, timeout_us) : 0;
}
int EtherCatLayer::ReadState() {
  return bound_ ? fn_.read_state() : 0;
}
int EtherCatLayer::WriteState(std::uint16_t slave, std::uint16_t state) {
  return bound_ ? fn_.write_state(slave, state) : 0;
}
int EtherCatLayer::SendProcessData() {
  return bound_ ? fn_.send() : 0;
}
int EtherCatLayer::ReceiveProcessData(int timeout_us) {
  return bound_ ? fn_.receive(timeout_us) : 0;
}
std::string EtherCatLayer::AlStatusText(std::uint16_t code) {
  char text[128] = {};
  if (bound_) fn_.al_text(code, text, sizeof text);
  text[sizeof text - 1] = '\0';
  return text;
}
void EtherCatLayer::Close() {
  if (bound_) fn_.close();
}

}  // namespace jx::console
