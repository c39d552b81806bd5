// A peer whose submodule is in no file given: the configure refuses it,
// saying what the compiler found first and which file to add.
module missing_module_peer (
    input  wire       clk, rst, nstrobe, nautofd, init, nselect_in,
    output wire       busy,
    input  wire [7:0] d_in,
    output wire [7:0] d_out,
    output wire       d_oe
);
    peer_core core (.clk(clk), .busy(busy));
    assign d_out = d_in;
    assign d_oe = 1'b0;
endmodule
