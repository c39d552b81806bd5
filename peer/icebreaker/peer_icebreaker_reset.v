// The peer's reset on the iCEBreaker, and the enable of the buffers
// between the FPGA and the port that follows it.
//
// The peer is held in reset for the first clocks after configuration,
// until the PLL that makes its clock has locked, and while the button is
// pressed. The buffers (the 74LVC245 on D0-D7 and the
// 74LVC244's channel for BUSY, see the README's wiring) are enabled only
// from the first clock edge at which the peer is out of reset, and disabled
// at the very edge that puts it back into reset. Before configuration ends,
// while the FPGA is being programmed and during the reset, the board's
// pull-up on the enable keeps them off: nothing reaches the port's lines
// but what the port drives itself.
//
// The enable stays on for as long as the peer runs: the host's bytes reach
// the peer through the same buffer. Its direction is the peer's own data
// output enable, a register that the reset clears and that is high only
// while the peer may drive the lines: the buffer drives towards the port
// exactly then, and turns back to the FPGA at the clock edge at which the
// peer lets go.
module peer_icebreaker_reset (
    input  wire clk,
    input  wire clock_locked,  // asynchronous: the PLL's lock, high once clk is steady
    input  wire button_n,      // asynchronous: low while the board's button is pressed
    output reg  rst = 1'b1,    // the peer's synchronous reset, active high, from a register
    // The buffers' active-low enable: high (off) from configuration on and in reset.
    output reg  buffers_oe_n = 1'b1
);
    localparam [3:0] POWER_ON_DONE = 4'hF;
    localparam [3:0] POWER_ON_STEP = 4'h1;

    wire button_sync;
    wire locked_sync;
    peer_sync2 #(.WIDTH(1)) button_synchronizer (.clk(clk), .async_in(~button_n), .sync_out(button_sync));
    peer_sync2 #(.WIDTH(1)) lock_synchronizer (.clk(clk), .async_in(clock_locked), .sync_out(locked_sync));

    // Registers start at their initial values when configuration ends.
    reg [3:0] power_on_count = 4'h0;
    wire      powered_up = power_on_count == POWER_ON_DONE;

    always @(posedge clk) begin
        if (!powered_up) power_on_count <= power_on_count + POWER_ON_STEP;
        rst <= !powered_up || !locked_sync || button_sync;
        buffers_oe_n <= rst;
    end
endmodule
