// The peer on an iCEBreaker board (Lattice iCE40 UP5K, 12 MHz oscillator),
// clocked at 42 MHz by the FPGA's PLL: it answers a request within 0.3 us
// (the README's timing), and nextpnr finds the design good for about 50.
// The port's data lines D0-D7 are on PMOD 1A, its control lines, BUSY and
// the buffers' enable and direction on PMOD 1B (pins in
// peer_icebreaker.pcf). The port's lines are 5 V, the FPGA's pins 3.3 V
// and not 5 V tolerant: every line passes a buffer (the README's wiring),
// which the FPGA enables only once the peer runs.
module peer_icebreaker (
    input  wire       clk_12mhz,
    input  wire       button_n,        // reset while pressed
    input  wire       port_nstrobe,
    input  wire       port_nautofd,
    input  wire       port_init,
    input  wire       port_nselect_in,
    output wire       port_busy,
    inout  wire [7:0] port_data,
    output wire       data_to_port,    // the data buffer's direction: high while the peer drives D0-D7
    output wire       buffers_oe_n,    // the data buffer's and BUSY's buffer's enable, active low
    output wire       led_busy_n       // the green LED, lit while BUSY is high
);
    // The PLL: 12 MHz x (DIVF + 1) / 2^DIVQ, its VCO at 672 MHz (icepll -i 12 -o 42).
    localparam integer CLOCK_KHZ = 42000;
    wire       clk;
    wire       clock_locked;
    wire       rst;
    wire [7:0] d_in;
    wire [7:0] d_out;
    wire       d_oe;
    wire       busy;

    SB_PLL40_PAD #(
        .FEEDBACK_PATH("SIMPLE"), .DIVR(4'd0), .DIVF(7'd55), .DIVQ(3'd4), .FILTER_RANGE(3'd1)
    ) clock_pll (
        .PACKAGEPIN(clk_12mhz), .PLLOUTGLOBAL(clk), .LOCK(clock_locked), .RESETB(1'b1), .BYPASS(1'b0));

    peer_icebreaker_reset board_reset (
        .clk(clk), .clock_locked(clock_locked), .button_n(button_n), .rst(rst), .buffers_oe_n(buffers_oe_n));

    genvar i;
    generate
        for (i = 0; i < 8; i = i + 1) begin : data_pins
            // Tristate output with a plain input.
            SB_IO #(.PIN_TYPE(6'b1010_01), .PULLUP(1'b0)) data_io (
                .PACKAGE_PIN(port_data[i]), .OUTPUT_ENABLE(d_oe), .D_OUT_0(d_out[i]), .D_IN_0(d_in[i]));
        end
    endgenerate

    peer #(.CLOCK_KHZ(CLOCK_KHZ)) peer_logic (
        .clk(clk), .rst(rst),
        .nstrobe(port_nstrobe), .nautofd(port_nautofd), .init(port_init), .nselect_in(port_nselect_in),
        .busy(busy), .d_in(d_in), .d_out(d_out), .d_oe(d_oe),
        .rx_valid(), .rx_data());

    assign port_busy = busy;
    // The peer's own register, cleared in reset: the buffer turns towards
    // the port and back at the same clock edges as the FPGA's drivers.
    assign data_to_port = d_oe;
    assign led_busy_n = ~busy;
endmodule
