// Peers whose ports do not fit vexlor-rtl's pins, one fault each, for the
// test that the configure refuses them.
module no_oe_peer (
    input  wire       clk, rst, nstrobe, nautofd, init, nselect_in,
    output wire       busy,
    input  wire [7:0] d_in,
    output wire [7:0] d_out
);
    assign busy = 1'b0;
    assign d_out = d_in;
endmodule

module narrow_data_peer (
    input  wire       clk, rst, nstrobe, nautofd, init, nselect_in,
    output wire       busy,
    input  wire [3:0] d_in,
    output wire [7:0] d_out,
    output wire       d_oe
);
    assign busy = 1'b0;
    assign d_out = {2{d_in}};
    assign d_oe = 1'b0;
endmodule

module busy_in_peer (
    input  wire       clk, rst, nstrobe, nautofd, init, nselect_in,
    input  wire       busy,
    input  wire [7:0] d_in,
    output wire [7:0] d_out,
    output wire       d_oe
);
    assign d_out = d_in;
    assign d_oe = busy;
endmodule

module case_peer (
    input  wire       clk, rst, nStrobe, nautofd, init, nselect_in,
    output wire       BUSY,
    input  wire [7:0] d_in,
    output wire [7:0] d_out,
    output wire       d_oe
);
    assign BUSY = 1'b0;
    assign d_out = d_in;
    assign d_oe = nStrobe;
endmodule

module inout_peer (
    input  wire       clk, rst, nstrobe, nautofd, init, nselect_in,
    output wire       busy,
    inout  wire [7:0] data
);
    reg drive;
    assign busy = drive;
    assign data = drive ? 8'h55 : 8'hzz;
    always @(posedge clk) drive <= !nautofd;
endmodule
