// The port layers this library was built with, each opened by its own
// function (backends/).
#pragma once

#include "lib/open.h"
#include "port/port_ops.h"

// Opens the layer `opening` names on `host`. False with the stop recorded
// in host->stop (STOP_FAILED and its line), also for a layer this build
// does not have.
bool backend_open(const Opening* opening, const PortHost* host, const PortOps** ops, void** port);
