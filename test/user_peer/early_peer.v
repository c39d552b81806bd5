// A peer that answers each request with a BUSY pulse of one clock, lowered
// long before the request is released: the host, reading the status once a
// port access, never sees it. The handshake monitor sees it, and the run's
// stall line must say so rather than blame the request's pin.
module early_peer (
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
    reg answered;
    always @(posedge clk) begin
        if (rst) begin
            request_sync <= 2'b11;
            busy <= 1'b0;
            answered <= 1'b0;
        end else begin
            request_sync <= {request_sync[0], nautofd};
            busy <= !request_sync[1] && !answered;
            answered <= !request_sync[1];
        end
    end
    assign d_out = 8'h00;
    assign d_oe = 1'b0;
    wire unused = &{1'b0, nstrobe, init, nselect_in, d_in};
endmodule
