// A peer that keeps to the handshake on BUSY but leaves its output enable
// on: it drives EE on the data lines while the host drives them too. The
// handshake monitor must fail the run.
module stuck_peer (
    input  wire       clk,
    input  wire       rst,
    input  wire       nstrobe,
    input  wire       nautofd,
    input  wire       init,
    input  wire       nselect_in,
    output reg        busy,
    input  wire [7:0] d_in,
    output wire [7:0] d_out,
    output wire       d_oe
);
    reg [1:0] request_sync;
    always @(posedge clk) begin
        if (rst) begin
            request_sync <= 2'b11;
            busy <= 1'b0;
        end else begin
            request_sync <= {request_sync[0], nautofd};
            busy <= !request_sync[1];
        end
    end
    assign d_out = 8'hee;
    assign d_oe = 1'b1;
    wire unused = &{1'b0, nstrobe, init, nselect_in, d_in};
endmodule
