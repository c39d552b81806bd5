// A peer that does not compile: the configure refuses it with Verilator's
// first error.
module broken_peer (
    input  wire clk,
    output reg  busy
);
    always @(posedge clk) busy <= ;
endmodule
