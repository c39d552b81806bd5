// The processing peer at the far end of the parallel port.
//
// It answers the host's four-phase handshake: BUSY low while idle; when the
// request (nAUTOFD low) has held for FILTER_CLOCKS clocks it takes the byte
// on the data lines, or puts its own byte on them while INIT is high, and
// raises BUSY; when the request is released it lets go of the lines and
// lowers BUSY once its work is done.
//
// Received bytes form count-prefixed packets: a count N, then N samples.
// After the last sample it queues the count and each sample moved halfway
// towards the mean of the samples (the half step rounded towards the
// sample), and returns the queue on the following reads; a read with
// nothing queued gives 00. The queue keeps the newest QUEUE_CAPACITY bytes.
module peer #(
    parameter integer FILTER_CLOCKS = 8
) (
    input  wire       clk,
    input  wire       rst,         // synchronous, active high
    // The host's lines, as levels on the pins, asynchronous to clk.
    input  wire       nstrobe,     // pin 1
    input  wire       nautofd,     // pin 14: low while the host's request is raised
    input  wire       init,        // pin 16: high while the peer may drive the data lines
    input  wire       nselect_in,  // pin 17
    output reg        busy,        // pin 11
    // Data lines D0-D7 (pins 2 to 9): what is on them, and the peer's driver.
    input  wire [7:0] d_in,
    output reg  [7:0] d_out,
    output reg        d_oe,
    // One clock wide: rx_data has just been taken from the host.
    output reg        rx_valid,
    output reg  [7:0] rx_data
);
    localparam integer QUEUE_ADDRESS_WIDTH = 12;
    // The queue fills its memory; the fill count needs one bit more than an
    // address to tell a full queue from an empty one.
    localparam [QUEUE_ADDRESS_WIDTH:0] QUEUE_CAPACITY = {1'b1, {QUEUE_ADDRESS_WIDTH{1'b0}}};
    localparam [QUEUE_ADDRESS_WIDTH-1:0] QUEUE_ADDRESS_STEP = {{(QUEUE_ADDRESS_WIDTH - 1){1'b0}}, 1'b1};
    localparam [QUEUE_ADDRESS_WIDTH:0] QUEUE_FILL_STEP = {{QUEUE_ADDRESS_WIDTH{1'b0}}, 1'b1};
    localparam [QUEUE_ADDRESS_WIDTH:0] QUEUE_EMPTY = {(QUEUE_ADDRESS_WIDTH + 1){1'b0}};

    localparam [2:0] ST_IDLE = 3'd0;         // BUSY low, waiting for a request
    localparam [2:0] ST_HELD = 3'd1;         // answered, waiting for the release
    localparam [2:0] ST_DIVIDE = 3'd2;       // mean = sum / count, a bit a clock
    localparam [2:0] ST_PUSH_COUNT = 3'd3;   // queues the count
    localparam [2:0] ST_READ_SAMPLE = 3'd4;  // the packet memory reads a sample
    localparam [2:0] ST_PUSH_SAMPLE = 3'd5;  // queues the moved sample

    // The handshake needs only the request and INIT; nSTROBE and
    // nSELECT IN are wired so that a design built on this one can use them,
    // each through a peer_sync2 of its own: here they are not synchronized.
    /* verilator lint_off UNUSEDSIGNAL */
    wire unused_lines = nstrobe ^ nselect_in;
    /* verilator lint_on UNUSEDSIGNAL */

    wire       nautofd_sync;
    wire       init_sync;
    wire [7:0] data_sync;
    wire       request;

    peer_sync2 #(.WIDTH(1)) request_synchronizer (.clk(clk), .async_in(nautofd), .sync_out(nautofd_sync));
    peer_sync2 #(.WIDTH(1)) init_synchronizer (.clk(clk), .async_in(init), .sync_out(init_sync));
    // The byte is taken only once the filtered request is seen, many clocks
    // after the host put it on the lines: no bit is caught changing.
    peer_sync2 #(.WIDTH(8)) data_synchronizer (.clk(clk), .async_in(d_in), .sync_out(data_sync));
    peer_filter #(.CLOCKS(FILTER_CLOCKS)) request_filter (
        .clk(clk), .rst(rst), .level_in(~nautofd_sync), .level_out(request));

    reg [2:0]  state;

    // The packet being received: its count and how many of its bytes have
    // come.
    reg [7:0]  packet_count;
    reg [7:0]  packet_length;
    reg [7:0]  sample_index;

    // Restoring division of the sum by the count. Until the packet's last
    // byte starts the division, the quotient holds the running sum of the
    // samples: nothing else writes it while a packet is coming in, and the
    // next packet's first byte starts the sum again from 0.
    reg [15:0] quotient;
    reg [7:0]  remainder;
    reg [3:0]  divide_step;

    // The answer queue.
    reg [QUEUE_ADDRESS_WIDTH-1:0] queue_head;
    reg [QUEUE_ADDRESS_WIDTH:0]   queue_fill;

    // A request while INIT is low hands the peer a byte: the packet memory
    // stores it in the same clock as the state machine counts it in.
    wire       take_byte = state == ST_IDLE && request && !init_sync;
    wire       first_byte = packet_length == 8'd0;
    wire [7:0] count_now = first_byte ? data_sync : packet_count;
    wire [15:0] sum_now = first_byte ? 16'd0 : quotient + {8'd0, data_sync};
    wire       packet_done = packet_length == count_now;

    wire [8:0] shifted = {remainder, quotient[15]};
    wire       fits = shifted >= {1'b0, packet_count};
    // Below the count after the subtraction, so 8 bits hold it.
    wire [7:0] reduced = fits ? shifted[7:0] - packet_count : shifted[7:0];

    wire [7:0] mean = quotient[7:0];
    wire [7:0] sample;
    // Halfway towards the mean, rounded towards the sample.
    wire [7:0] below = mean - sample;
    wire [7:0] above = sample - mean;
    wire [7:0] moved = sample <= mean ? sample + (below >> 1) : mean + (above >> 1) + {7'd0, above[0]};

    wire       queue_push = state == ST_PUSH_COUNT || state == ST_PUSH_SAMPLE;
    wire [7:0] queue_in = state == ST_PUSH_COUNT ? packet_count : moved;
    wire [QUEUE_ADDRESS_WIDTH-1:0] queue_tail = queue_head + queue_fill[QUEUE_ADDRESS_WIDTH-1:0];
    wire [7:0] queue_out;

    peer_ram #(.ADDRESS_WIDTH(8)) packet_memory (
        .clk(clk), .write_enable(take_byte), .write_address(packet_length),
        .write_data(data_sync), .read_address(sample_index), .read_data(sample));
    peer_ram #(.ADDRESS_WIDTH(QUEUE_ADDRESS_WIDTH)) answer_queue (
        .clk(clk), .write_enable(queue_push), .write_address(queue_tail), .write_data(queue_in),
        .read_address(queue_head), .read_data(queue_out));

    always @(posedge clk) begin
        rx_valid <= 1'b0;
        if (rst) begin
            state <= ST_IDLE;
            busy <= 1'b0;
            d_out <= 8'h00;
            d_oe <= 1'b0;
            rx_data <= 8'h00;
            packet_count <= 8'd0;
            packet_length <= 8'd0;
            sample_index <= 8'd0;
            quotient <= 16'd0;
            remainder <= 8'd0;
            divide_step <= 4'd0;
            queue_head <= {QUEUE_ADDRESS_WIDTH{1'b0}};
            queue_fill <= QUEUE_EMPTY;
        end else begin
            if (queue_push) begin
                if (queue_fill == QUEUE_CAPACITY)
                    queue_head <= queue_head + QUEUE_ADDRESS_STEP;  // the oldest byte makes room
                else
                    queue_fill <= queue_fill + QUEUE_FILL_STEP;
            end
            case (state)
                ST_IDLE: begin
                    if (request) busy <= 1'b1;
                    if (request && init_sync) begin
                        // queue_out has shown the head since the
                        // last change of the queue, clocks ago.
                        d_oe <= 1'b1;
                        if (queue_fill == QUEUE_EMPTY) begin
                            d_out <= 8'h00;
                        end else begin
                            d_out <= queue_out;
                            queue_head <= queue_head + QUEUE_ADDRESS_STEP;
                            queue_fill <= queue_fill - QUEUE_FILL_STEP;
                        end
                        state <= ST_HELD;
                    end
                    if (take_byte) begin
                        rx_valid <= 1'b1;
                        rx_data <= data_sync;
                        packet_count <= count_now;
                        quotient <= sum_now;
                        remainder <= 8'd0;
                        divide_step <= 4'd0;
                        if (packet_done) begin
                            packet_length <= 8'd0;
                            state <= count_now == 8'd0 ? ST_PUSH_COUNT : ST_DIVIDE;
                        end else begin
                            packet_length <= packet_length + 8'd1;
                            state <= ST_HELD;
                        end
                    end
                end
                ST_HELD:
                    if (!request) begin
                        busy <= 1'b0;
                        d_oe <= 1'b0;
                        state <= ST_IDLE;
                    end
                ST_DIVIDE: begin
                    remainder <= reduced;
                    quotient <= {quotient[14:0], fits};
                    divide_step <= divide_step + 4'd1;
                    if (divide_step == 4'd15) state <= ST_PUSH_COUNT;
                end
                ST_PUSH_COUNT: begin
                    sample_index <= 8'd1;
                    state <= packet_count == 8'd0 ? ST_HELD : ST_READ_SAMPLE;
                end
                ST_READ_SAMPLE:
                    state <= ST_PUSH_SAMPLE;
                ST_PUSH_SAMPLE: begin
                    sample_index <= sample_index + 8'd1;
                    state <= sample_index == packet_count ? ST_HELD : ST_READ_SAMPLE;
                end
                default:
                    state <= ST_IDLE;
            endcase
            // The lines belong to the host as soon as INIT falls.
            if (!init_sync) d_oe <= 1'b0;
        end
    end
endmodule
