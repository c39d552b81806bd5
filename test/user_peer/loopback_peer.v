// A peer of a user's own, for the tests of vexlor-peer-build and
// vexlor-rtl: it gives back the bytes the host sent, oldest first, from a
// queue of 16 (loopback_queue.sv); a read with nothing queued gives EE.
// Its name is not the reference peer's, and it has a port beyond the pins
// on either side. A byte from F0 to F3 ends it as a design ends itself.
module loopback_peer (
    input  wire       clk,
    input  wire       rst,
    input  wire       nstrobe,
    input  wire       nautofd,
    input  wire       init,
    input  wire       nselect_in,
    output reg        busy,
    input  wire [7:0] d_in,
    output reg  [7:0] d_out,
    output reg        d_oe,
    input  wire [3:0] spare,     // bytes are taken while it is 0, where vexlor-rtl holds it
    output wire [4:0] queued
);
    reg [1:0] request_sync;
    reg [1:0] strobe_sync;
    reg [1:0] listen_sync;
    wire      request = !request_sync[1];
    wire      host_talks = !strobe_sync[1];
    wire      host_listens = !host_talks && listen_sync[1];
    reg       held;
    wire      push = request && !held && host_talks && spare == 4'd0;
    wire      pop = request && !held && host_listens;
    wire      empty;
    wire [7:0] head;

    loopback_queue queue (
        .clk(clk), .rst(rst), .push(push), .pop(pop), .push_data(d_in),
        .head(head), .empty(empty), .count(queued));

    // The stops of the tests, each at a line of its own.
    always @(posedge clk) begin
        if (push && d_in == 8'hF0) $stop;
        if (push && d_in == 8'hF1) $finish;
        if (push && d_in == 8'hF2) $fatal(1, "byte F2 taken");
        if (push) assert (d_in != 8'hF3) else $error("byte F3 taken");
    end

    always @(posedge clk) begin
        request_sync <= {request_sync[0], nautofd};
        strobe_sync <= {strobe_sync[0], nstrobe};
        listen_sync <= {listen_sync[0], init && nselect_in};
        if (rst) begin
            busy <= 1'b0;
            d_oe <= 1'b0;
            d_out <= 8'h00;
            held <= 1'b0;
        end else if (push) begin
            busy <= 1'b1;
            held <= 1'b1;
        end else if (pop) begin
            busy <= 1'b1;
            held <= 1'b1;
            d_oe <= 1'b1;
            d_out <= empty ? 8'hEE : head;
        end else if (held && !request) begin
            busy <= 1'b0;
            d_oe <= 1'b0;
            held <= 1'b0;
        end
    end
endmodule
