// The peer on an iCEBreaker board (Lattice iCE40 UP5K, 12 MHz oscillator).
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
    wire       rst;
    wire [7:0] d_in;
    wire [7:0] d_out;
    wire       d_oe;
    wire       busy;

    peer_icebreaker_reset board_reset (
        .clk(clk_12mhz), .button_n(button_n), .rst(rst), .buffers_oe_n(buffers_oe_n));

    genvar i;
    generate
        for (i = 0; i < 8; i = i + 1) begin : data_pins
            // Tristate output with a plain input.
            SB_IO #(.PIN_TYPE(6'b1010_01), .PULLUP(1'b0)) data_io (
                .PACKAGE_PIN(port_data[i]), .OUTPUT_ENABLE(d_oe), .D_OUT_0(d_out[i]), .D_IN_0(d_in[i]));
        end
    endgenerate

    peer peer_logic (
        .clk(clk_12mhz), .rst(rst),
        .nstrobe(port_nstrobe), .nautofd(port_nautofd), .init(port_init), .nselect_in(port_nselect_in),
        .busy(busy), .d_in(d_in), .d_out(d_out), .d_oe(d_oe),
        .rx_valid(), .rx_data());

    assign port_busy = busy;
    // The peer's own register, cleared in reset: the buffer turns towards
    // the port and back at the same clock edges as the FPGA's drivers.
    assign data_to_port = d_oe;
    assign led_busy_n = ~busy;
endmodule
