/*
 * Runs one byte's EPP cycle through a table of pin functions, so that the same sequence works the
 * peer model and a peer run clock by clock. The model and clocked entry points each build an
 * adapter and an EppPins on the stack for a single cycle, starting from the control lines as the
 * peer holds them. A cycle starts only from its idle control value with BUSY low, raises the
 * request, waits a bounded time for BUSY high and puts the idle value back, answered or not.
 */
#include "sim/port/epp_cycle.h"

#include "port/registers.h"

// Keeps the copy in `control` equal to what was driven, since peer_idle judges the lines by that
// copy.
static void set_pins(EppPins* pins, uint8_t control)
{
    pins->control = control;
    pins->drive_control(pins->peer, control);
}

static bool wait_busy(EppPins* pins, bool high)
{
    // There is no delay here: time passes for the peer only inside `busy`.
    for (int poll = 0; poll < EPP_WAIT_POLLS; ++poll)
        if (pins->busy(pins->peer) == high) return true;
    return false;
}

// Ports of EPP 1.9 wait for BUSY low before they start a cycle; the
// earlier 1.7 ones do not, and lose the byte to a peer that is still busy.
// Built to 1.9: the stricter port for the peer.
static bool peer_idle(EppPins* pins, uint8_t idle)
{
    // The lines are compared first, so a wrong direction or a raised strobe fails without a single
    // look at BUSY.
    return (pins->control & CTL_PIN_BITS) == idle && wait_busy(pins, false);
}

bool epp_write(EppPins* pins, uint8_t value)
{
    if (!peer_idle(pins, CTL_EPP_WRITE)) return false;
    // The byte is on the lines before the request rises, so a peer that answers at once finds it
    // there.
    pins->set_data(pins->peer, value);
    set_pins(pins, CTL_EPP_WRITE | CTL_BIT_STROBE);
    set_pins(pins, CTL_EPP_WRITE | CTL_BIT_STROBE | CTL_BIT_REQUEST);
    bool answered = wait_busy(pins, true);
    // The machine ends the cycle whether or not the peer answered.
    set_pins(pins, CTL_EPP_WRITE | CTL_BIT_STROBE);
    // The strobe falls after the request, the reverse of the start. Nobody waits for BUSY to fall
    // again here; the next cycle's peer_idle does.
    set_pins(pins, CTL_EPP_WRITE);
    return answered;
}

bool epp_read(EppPins* pins, uint8_t* value)
{
    *value = 0xFF;
    if (!peer_idle(pins, CTL_EPP_READ)) return false;
    set_pins(pins, CTL_EPP_READ | CTL_BIT_REQUEST);
    bool answered = wait_busy(pins, true);
    // Undriven lines float high; a peer that has not answered drives none.
    if (answered) *value = pins->lines(pins->peer);
    // The request is held until the byte has been taken, as the peer need not drive the lines
    // after the release.
    set_pins(pins, CTL_EPP_READ);
    return answered;
}

// The peer model: its registers are the pins, each status read a poll.
struct ModelPins {
    Peer* peer;
    const EppWatch* watch;
};

static void watch_step(const ModelPins* model, bool control)
{
    if (model->watch != nullptr) model->watch->step(model->watch->context, model->peer, control);
}

static void model_set_control(void* context, uint8_t control)
{
    ModelPins* model = static_cast<ModelPins*>(context);
    peer_write(model->peer, model->peer->config.base + CONTROL_OFFSET, control);
    watch_step(model, true);
}

static void model_set_data(void* context, uint8_t value)
{
    ModelPins* model = static_cast<ModelPins*>(context);
    // No watch step: a watcher meets the new byte at the control change that follows.
    peer_write(model->peer, model->peer->config.base + DATA_OFFSET, value);
}

static bool model_busy(void* context)
{
    ModelPins* model = static_cast<ModelPins*>(context);
    // Bit 7 is BUSY inverted, so a clear bit means busy. The read also moves the model on, whose
    // latency is counted in status reads.
    bool busy = (peer_read(model->peer, model->peer->config.base + STATUS_OFFSET) & STATUS_READY) == 0;
    watch_step(model, false);
    return busy;
}

static uint8_t model_lines(void* context)
{
    ModelPins* model = static_cast<ModelPins*>(context);
    uint8_t value = peer_read(model->peer, model->peer->config.base + DATA_OFFSET);
    watch_step(model, false);
    return value;
}

static EppPins model_pins(ModelPins* model)
{
    EppPins pins = {model, static_cast<uint8_t>(model->peer->control & CTL_PIN_BITS), model_set_control,
                    model_set_data, model_busy, model_lines};
    return pins;
}

bool epp_cycle_write(Peer* peer, uint8_t value, const EppWatch* watch)
{
    ModelPins model = {peer, watch};
    EppPins pins = model_pins(&model);
    return epp_write(&pins, value);
}

bool epp_cycle_read(Peer* peer, uint8_t* value, const EppWatch* watch)
{
    ModelPins model = {peer, watch};
    EppPins pins = model_pins(&model);
    return epp_read(&pins, value);
}

struct ClockedLook {
    const ClockedPins* pins;
    uint32_t clocks_per_look;
};

static void clocked_set_control(void* context, uint8_t control)
{
    const ClockedPins* pins = static_cast<ClockedLook*>(context)->pins;
    *pins->control = control;
    pins->run(pins->model, 1);
    if (pins->changed != nullptr) pins->changed(pins->context, pins->model);
}

// Runs no clock; the model first meets the byte in the clock of the next control change.
static void clocked_set_data(void* context, uint8_t value)
{
    *static_cast<ClockedLook*>(context)->pins->host_data = value;
}

static bool clocked_busy(void* context)
{
    ClockedLook* look = static_cast<ClockedLook*>(context);
    // The clocks run before the look, the first one included. At 50 clocks a look, a wait gives up
    // after 10 looks, 500 clocks.
    look->pins->run(look->pins->model, look->clocks_per_look);
    return *look->pins->busy;
}

static uint8_t clocked_lines(void* context)
{
    const ClockedPins* pins = static_cast<ClockedLook*>(context)->pins;
    return pins->lines(pins->model);
}

bool epp_clocked_cycle(const ClockedPins* clocked, bool write, uint8_t* value, uint32_t clocks_per_look)
{
    ClockedLook look = {clocked, clocks_per_look};
    // 0x2F keeps bits 0 to 3 and bit 5; any other bit in the model's register must not fail the
    // idle comparison.
    EppPins pins = {&look, static_cast<uint8_t>(*clocked->control & 0x2F), clocked_set_control, clocked_set_data,
                    clocked_busy, clocked_lines};
    // `value` is the byte to send for a write and is left unchanged; for a read it receives the
    // byte, or FF if the cycle failed.
    return write ? epp_write(&pins, *value) : epp_read(&pins, value);
}
