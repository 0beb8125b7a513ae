// TEMPORARY port layer until the UART driver and the FOSSIL interface land:
// it talks straight to the host line of the current port.
#include "comm/port.h"

#include "platform/host_line.h"

namespace talok {

namespace {
PortLayerState layer;
bool opened = false;
}  // namespace

PortLayerState& port_layer() { return layer; }
void port_layer_reset() {
  layer = PortLayerState{};
  opened = false;
}

void port_select_fossil() { layer.port_driver = PortDriver::fossil; }
void port_select_internal() { layer.port_driver = PortDriver::internal_uart; }

void port_default_addresses(std::array<uint16_t, port_count + 1>& bases,
                            std::array<uint8_t, port_count + 1>& irqs) {
  bases = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
  irqs = {0, 4, 3, 4, 3};
}

void port_set_addresses(const std::array<uint16_t, port_count + 1>&,
                        const std::array<uint8_t, port_count + 1>&) {}

void port_open(uint8_t port) {
  layer.current_port = port;
  layer.fossil_port = static_cast<uint16_t>(port - 1);
  opened = host_line(port) != nullptr;
  layer.port_open_ok = opened;
}

void port_set_speed(int32_t) {}

void port_send_char(uint8_t ch) {
  if (HostLine* line = host_line(layer.current_port); opened && line != nullptr) {
    line->write_bytes(&ch, 1);
  }
}

void port_receive_char(uint8_t& ch) {
  ch = 0;
  if (HostLine* line = host_line(layer.current_port); opened && line != nullptr) {
    line->read_some(&ch, 1);
  }
}

bool port_char_ready() {
  auto* line = dynamic_cast<MemoryLine*>(host_line(layer.current_port));
  return opened && line != nullptr && line->unread_input() > 0;
}

bool port_carrier() {
  HostLine* line = host_line(layer.current_port);
  return opened && line != nullptr && line->carrier();
}

void port_flush_output() {}
void port_purge_output() {}
void port_close(uint8_t) { opened = false; }

}  // namespace talok
