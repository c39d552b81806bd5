// The peer on an iCEBreaker board (Lattice iCE40 UP5K, 12 MHz oscillator).
// The port's data lines D0-D7 are on PMOD 1A, its control lines and BUSY on
// PMOD 1B (pins in peer_icebreaker.pcf). The port's lines are 5 V, the
// FPGA's pins 3.3 V: every line passes a buffer, and data_to_port sets the
// direction of the one on the data lines.
module peer_icebreaker (
    input  wire       clk_12mhz,
    input  wire       button_n,     // reset while pressed
    input  wire       port_nstrobe,
    input  wire       port_nautofd,
    input  wire       port_init,
    input  wire       port_nselect_in,
    output wire       port_busy,
    inout  wire [7:0] port_data,
    output wire       data_to_port, // high while the peer drives D0-D7: the data buffer's direction
    output wire       led_busy_n    // the green LED, lit while BUSY is high
);
    wire       button_sync;
    wire       rst;
    wire [7:0] d_in;
    wire [7:0] d_out;
    wire       d_oe;
    wire       busy;

    peer_sync2 #(.WIDTH(1)) reset_synchronizer (.clk(clk_12mhz), .async_in(~button_n), .sync_out(button_sync));

    // Held in reset for the first clocks after configuration as well.
    reg [3:0] power_on_count = 4'd0;
    wire      powered_up = &power_on_count;
    always @(posedge clk_12mhz)
        if (!powered_up) power_on_count <= power_on_count + 4'd1;
    assign rst = !powered_up || button_sync;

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
    assign data_to_port = d_oe;
    assign led_busy_n = ~busy;
endmodule
