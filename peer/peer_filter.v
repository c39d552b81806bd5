// Takes a new level of a synchronized line only after it has held for
// CLOCKS clocks in a row: a shorter pulse changes nothing.
module peer_filter #(
    parameter integer CLOCKS = 8
) (
    input  wire clk,
    input  wire rst,
    input  wire level_in,
    output reg  level_out
);
    localparam integer COUNT_WIDTH = $clog2(CLOCKS + 1);
    localparam integer LAST_CLOCK = CLOCKS - 1;
    localparam [COUNT_WIDTH-1:0] LAST = LAST_CLOCK[COUNT_WIDTH-1:0];
    localparam [COUNT_WIDTH-1:0] ONE = 1;

    reg [COUNT_WIDTH-1:0] held;

    always @(posedge clk) begin
        if (rst) begin
            level_out <= 1'b0;
            held <= {COUNT_WIDTH{1'b0}};
        end else if (level_in == level_out) begin
            held <= {COUNT_WIDTH{1'b0}};
        end else if (held == LAST) begin
            level_out <= level_in;
            held <= {COUNT_WIDTH{1'b0}};
        end else begin
            held <= held + ONE;
        end
    end
endmodule
