// The processing peer at the far end of the parallel port.
//
// It answers the host's four-phase handshake: BUSY low while idle; when the
// request (nAUTOFD low) has held for FILTER_CLOCKS clocks, and counts, it
// takes the byte on the data lines (nSTROBE low) or puts its own byte on
// them (nSTROBE, INIT and nSELECT IN high), and raises BUSY; when the
// request is released it lets go of the lines and lowers BUSY at once.
//
// A request counts only if INIT and nSELECT IN held their levels for two
// clocks when it showed and kept them while it was filtered: the kernel's
// IEEE 1284 negotiation changes nSELECT IN in the very write that raises
// the request, a transfer of ours a port access before. A request that
// does not count, or comes under any other lines, is ignored until its
// release, without BUSY and without driving the lines.
//
// Received bytes form count-prefixed packets: a count N, then N samples.
// After the last sample it queues the count and each sample moved halfway
// towards the mean of the samples (the half step rounded towards the
// sample), and returns the queue on the following reads; a read with
// nothing queued gives 00. The queue keeps the newest QUEUE_CAPACITY bytes.
// That work runs after BUSY has fallen; a request that comes meanwhile is
// answered when it is done. The host's idle lines between commands start
// a new packet.
module peer #(
    parameter integer FILTER_CLOCKS = 8
) (
    input  wire       clk,
    input  wire       rst,         // synchronous, active high
    // The host's lines, as levels on the pins, asynchronous to clk.
    input  wire       nstrobe,     // pin 1: low while the host hands the peer a byte
    input  wire       nautofd,     // pin 14: low while the host's request is raised
    input  wire       init,        // pin 16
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

    // INIT and nSELECT IN must have held their levels, on the synchronized
    // side, for SETUP_CLOCKS clocks when the request first shows. Lines
    // changed in one port write reach that side at most a clock apart; a
    // transfer of ours sets them at least one port access (0.3 us, over 3
    // clocks at 12 MHz) before it raises the request.
    localparam [1:0] SETTLED_AGE = 2'd1;  // SETUP_CLOCKS (2) less one

    // The handshake.
    localparam [1:0] HS_IDLE = 2'd0;     // BUSY low, waiting for a request
    localparam [1:0] HS_HELD = 2'd1;     // answered, waiting for the release
    localparam [1:0] HS_IGNORED = 2'd2;  // a request that does not count, until its release

    // A packet's work, beside the handshake: BUSY is low again while it runs.
    localparam [2:0] WK_NONE = 3'd0;
    localparam [2:0] WK_DIVIDE = 3'd1;       // mean = sum / count, a bit a clock
    localparam [2:0] WK_PUSH_COUNT = 3'd2;   // queues the count
    localparam [2:0] WK_READ_SAMPLE = 3'd3;  // the packet memory reads the first sample
    localparam [2:0] WK_PUSH_SAMPLE = 3'd4;  // queues a moved sample a clock while the next is read
    localparam [2:0] WK_SETTLE = 3'd5;       // the queue's read port catches up with the last push

    wire       nautofd_sync;
    wire       init_sync;
    wire       nselect_in_sync;
    wire       nstrobe_sync;
    wire [7:0] data_sync;
    wire       request;

    peer_sync2 #(.WIDTH(1)) request_synchronizer (.clk(clk), .async_in(nautofd), .sync_out(nautofd_sync));
    peer_sync2 #(.WIDTH(1)) init_synchronizer (.clk(clk), .async_in(init), .sync_out(init_sync));
    peer_sync2 #(.WIDTH(1)) select_synchronizer (.clk(clk), .async_in(nselect_in), .sync_out(nselect_in_sync));
    peer_sync2 #(.WIDTH(1)) strobe_synchronizer (.clk(clk), .async_in(nstrobe), .sync_out(nstrobe_sync));
    // The byte is taken only once the filtered request is seen, many clocks
    // after the host put it on the lines: no bit is caught changing.
    peer_sync2 #(.WIDTH(8)) data_synchronizer (.clk(clk), .async_in(d_in), .sync_out(data_sync));
    peer_filter #(.CLOCKS(FILTER_CLOCKS)) request_filter (
        .clk(clk), .rst(rst), .level_in(~nautofd_sync), .level_out(request));

    // The kernel's IEEE 1284 negotiation raises the request in the same
    // write that raises nSELECT IN: pin for pin our read request, told
    // apart only by the lines' setup before it. nSTROBE has no part in the
    // check: an EPP write lowers it together with the request.
    reg  [1:0] lines_before;
    reg  [1:0] lines_age;  // clocks since INIT or nSELECT IN changed, less one
    wire [1:0] lines_now = {init_sync, nselect_in_sync};
    wire       lines_changed = lines_now != lines_before;
    wire       lines_settled = !lines_changed && lines_age == SETTLED_AGE;
    reg        raw_request_before;
    wire       request_starts = !nautofd_sync && raw_request_before == 1'b0;
    reg        request_counts;  // judged when the request starts, lost if the lines move under it
    wire       counts_now = request_counts && !lines_changed;

    // nSTROBE low: the host hands the peer a byte (a send, the walk-through,
    // an EPP write), whatever INIT and nSELECT IN say. nSTROBE, INIT and
    // nSELECT IN high: the only lines under which the peer may drive the
    // data lines (a receive, an EPP read). Anything else is no request.
    wire       host_talks = !nstrobe_sync;
    wire       host_listens = nstrobe_sync && init_sync && nselect_in_sync;
    // The host's idle lines, which it sets at the start and end of every
    // command and never inside one: a new packet starts there. A write
    // between a receive and a send can show them for a clock on its way.
    wire       idle_lines = nstrobe_sync && !init_sync && nselect_in_sync && nautofd_sync;
    reg        idle_before;

    reg [1:0]  handshake;
    reg [2:0]  work;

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

    // A request is answered only between packets' work: the work reads the
    // packet memory and fills the queue that a read empties.
    wire       answer = handshake == HS_IDLE && request && counts_now && work == WK_NONE;
    wire       take_byte = answer && host_talks;
    wire       give_byte = answer && !host_talks && host_listens;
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

    // Wraps to 0 after a packet of 255 samples, as sample_index does.
    wire [7:0] after_last_sample = packet_count + 8'd1;

    wire       queue_push = work == WK_PUSH_COUNT || work == WK_PUSH_SAMPLE;
    wire [7:0] queue_in = work == WK_PUSH_COUNT ? packet_count : moved;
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
            handshake <= HS_IDLE;
            work <= WK_NONE;
            busy <= 1'b0;
            d_out <= 8'h00;
            d_oe <= 1'b0;
            rx_data <= 8'h00;
            lines_before <= 2'b00;
            lines_age <= 2'd0;
            raw_request_before <= 1'b0;
            request_counts <= 1'b0;
            idle_before <= 1'b0;
            packet_count <= 8'd0;
            packet_length <= 8'd0;
            sample_index <= 8'd0;
            quotient <= 16'd0;
            remainder <= 8'd0;
            divide_step <= 4'd0;
            queue_head <= {QUEUE_ADDRESS_WIDTH{1'b0}};
            queue_fill <= QUEUE_EMPTY;
        end else begin
            lines_before <= lines_now;
            if (lines_changed)
                lines_age <= 2'd0;
            else if (lines_age != SETTLED_AGE)
                lines_age <= lines_age + 2'd1;
            raw_request_before <= !nautofd_sync;
            if (request_starts)
                request_counts <= lines_settled;
            else if (lines_changed)
                request_counts <= 1'b0;
            idle_before <= idle_lines;

            if (queue_push) begin
                if (queue_fill == QUEUE_CAPACITY)
                    queue_head <= queue_head + QUEUE_ADDRESS_STEP;  // the oldest byte makes room
                else
                    queue_fill <= queue_fill + QUEUE_FILL_STEP;
            end

            case (handshake)
                HS_IDLE:
                    if (request) begin
                        if (!counts_now || (!host_talks && !host_listens))
                            handshake <= HS_IGNORED;
                        else if (work == WK_NONE)
                            handshake <= HS_HELD;
                        // else: answered once the work is done
                    end else if (idle_lines && idle_before && work == WK_NONE) begin
                        packet_length <= 8'd0;
                    end
                HS_HELD:
                    if (!request) begin
                        busy <= 1'b0;
                        d_oe <= 1'b0;
                        handshake <= HS_IDLE;
                    end
                HS_IGNORED:
                    if (!request) handshake <= HS_IDLE;
                default:
                    handshake <= HS_IDLE;
            endcase

            if (give_byte) begin
                busy <= 1'b1;
                // queue_out has shown the head since the last change of
                // the queue: no request is answered in the work's last
                // clocks.
                d_oe <= 1'b1;
                if (queue_fill == QUEUE_EMPTY) begin
                    d_out <= 8'h00;
                end else begin
                    d_out <= queue_out;
                    queue_head <= queue_head + QUEUE_ADDRESS_STEP;
                    queue_fill <= queue_fill - QUEUE_FILL_STEP;
                end
            end
            if (take_byte) begin
                busy <= 1'b1;
                rx_valid <= 1'b1;
                rx_data <= data_sync;
                packet_count <= count_now;
                quotient <= sum_now;
                remainder <= 8'd0;
                divide_step <= 4'd0;
                if (packet_done) begin
                    packet_length <= 8'd0;
                    work <= count_now == 8'd0 ? WK_PUSH_COUNT : WK_DIVIDE;
                end else begin
                    packet_length <= packet_length + 8'd1;
                end
            end

            case (work)
                WK_NONE: ;
                WK_DIVIDE: begin
                    remainder <= reduced;
                    quotient <= {quotient[14:0], fits};
                    divide_step <= divide_step + 4'd1;
                    if (divide_step == 4'd15) work <= WK_PUSH_COUNT;
                end
                WK_PUSH_COUNT: begin
                    sample_index <= 8'd1;
                    work <= packet_count == 8'd0 ? WK_SETTLE : WK_READ_SAMPLE;
                end
                WK_READ_SAMPLE: begin
                    sample_index <= sample_index + 8'd1;
                    work <= WK_PUSH_SAMPLE;
                end
                WK_PUSH_SAMPLE: begin
                    // sample_index is one ahead of the sample being queued.
                    sample_index <= sample_index + 8'd1;
                    if (sample_index == after_last_sample) work <= WK_SETTLE;
                end
                WK_SETTLE:
                    work <= WK_NONE;
                default:
                    work <= WK_NONE;
            endcase

            // The lines belong to the host as soon as nSTROBE, INIT or
            // nSELECT IN leaves the receive's levels.
            if (!host_listens) d_oe <= 1'b0;
        end
    end
endmodule
