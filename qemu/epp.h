// read() and write() on the device: the EPP cycles qemu makes for its
// guest's accesses at base+3 and base+4, in the mode of port_device_mode()
// (IEEE1284_MODE_EPP, with IEEE1284_ADDR for address cycles). Return the
// bytes moved, or -1 with errno set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

ssize_t qemu_port_epp_write(const uint8_t* bytes, size_t count);
ssize_t qemu_port_epp_read(uint8_t* bytes, size_t count);
