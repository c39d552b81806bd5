// The loopback peer's queue: 16 bytes, the oldest at the head; a push to a
// full queue is dropped.
module loopback_queue (
    input  logic       clk,
    input  logic       rst,
    input  logic       push,
    input  logic       pop,
    input  logic [7:0] push_data,
    output logic [7:0] head,
    output logic       empty,
    output logic [4:0] count
);
    logic [7:0] bytes [16];
    logic [3:0] first;

    assign head = bytes[first];
    assign empty = count == 5'd0;

    always_ff @(posedge clk) begin
        if (rst) begin
            first <= 4'd0;
            count <= 5'd0;
        end else if (push && count != 5'd16) begin
            bytes[first + count[3:0]] <= push_data;
            count <= count + 5'd1;
        end else if (pop && !empty) begin
            first <= first + 4'd1;
            count <= count - 5'd1;
        end
    end
endmodule
