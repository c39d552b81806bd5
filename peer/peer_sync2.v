// Two-flop synchronizer: a line from outside the peer's clock domain passes
// two flip-flops before any logic looks at it, so that a level caught
// changing at a clock edge has a whole clock to settle.
module peer_sync2 #(
    parameter integer WIDTH = 1
) (
    input  wire             clk,
    input  wire [WIDTH-1:0] async_in,
    output wire [WIDTH-1:0] sync_out
);
    reg [WIDTH-1:0] stage1;
    reg [WIDTH-1:0] stage2;

    always @(posedge clk) begin
        stage1 <= async_in;
        stage2 <= stage1;
    end

    assign sync_out = stage2;
endmodule
