// A peer that simulates but cannot go into an FPGA: it waits for times.
// vexlor-peer-build refuses it.
module delay_peer (
    input  wire       clk, rst, nstrobe, nautofd, init, nselect_in,
    output reg        busy,
    input  wire [7:0] d_in,
    output wire [7:0] d_out,
    output wire       d_oe
);
    always @(posedge clk) busy <= #5 !nautofd;
    initial begin
        #100 busy = 0;
    end
    assign d_out = d_in;
    assign d_oe = 1'b0;
endmodule
