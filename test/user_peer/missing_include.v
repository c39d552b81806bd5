// A peer whose include file is nowhere: the configure refuses it, saying
// what the compiler found first and where the file is looked for.
module missing_include_peer (
    input  wire       clk, rst, nstrobe, nautofd, init, nselect_in,
    output wire       busy,
    input  wire [7:0] d_in,
    output wire [7:0] d_out,
    output wire       d_oe
);
`include "peer_pins.vh"
    assign busy = 1'b0;
    assign d_out = d_in;
    assign d_oe = 1'b0;
endmodule
