// The processing peer at the far end of the parallel port.
//
// It answers the host's four-phase handshake: BUSY low while idle; when the
// request (nAUTOFD low) has held for FILTER_NS, and counts, it takes the
// byte on the data lines (nSTROBE low) or puts its own byte on them
// (nSTROBE, INIT and nSELECT IN high), and raises BUSY; when the request is
// released it lets go of the lines and lowers BUSY at once.
//
// A request counts only if INIT and nSELECT IN held their levels for
// SETTLE_NS when it showed and kept them while it was filtered: the
// kernel's IEEE 1284 negotiation changes nSELECT IN in the very write that
// raises the request, a transfer of ours a port access before. A request
// that does not count, or comes under any other lines, is ignored until its
// release, without BUSY and without driving the lines.
//
// Received bytes form count-prefixed packets: a count N, then N samples.
// After the last sample it queues the count and each sample moved halfway
// towards the mean of the samples (the half step rounded towards the
// sample), and returns the queue on the following reads; a read with
// nothing queued gives 00. The queue keeps the newest QUEUE_CAPACITY bytes.
// That work runs after BUSY has fallen, beside the handshake: reads take
// the answers already queued and the next packet's bytes are taken, but a
// byte that would complete the next packet, or a read when the answers
// overflow the queue, waits for it. The host's idle lines between commands,
// held for SETTLE_NS, start a new packet.
//
// The rules are kept in time, whatever the clock: the lengths in clocks
// follow from CLOCK_KHZ, rounded up.
module peer #(
    parameter integer CLOCK_KHZ = 42000,
    // A pulse on nAUTOFD shorter than this starts or ends nothing. It also
    // leaves the lines of the write that raised the request the time to
    // arrive, all of them, before the request is answered. With the
    // synchronizer and the answer's register it makes the delay from a
    // request to BUSY: FILTER_CLOCKS + 3 clocks.
    parameter integer FILTER_NS = 125,
    parameter integer FILTER_CLOCKS = (FILTER_NS * CLOCK_KHZ + 999999) / 1000000,
    // Longer than the lines of one port write take to arrive one after
    // the other (tens of ns on a long cable, up to a clock more through the
    // synchronizers), shorter than the shortest port access of ours
    // (0.3 us, less a clock): how long INIT and nSELECT IN must have held
    // before a request counts, and the idle lines before they start a
    // packet.
    parameter integer SETTLE_NS = 150,
    parameter integer SETTLE_CLOCKS = (SETTLE_NS * CLOCK_KHZ + 999999) / 1000000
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

    // Ages of INIT and nSELECT IN and of the idle lines, on the
    // synchronized side: clocks they have held, less one, up to
    // SETTLE_CLOCKS less one.
    localparam integer AGE_WIDTH = $clog2(SETTLE_CLOCKS + 1);
    localparam integer SETTLED_CLOCK = SETTLE_CLOCKS - 1;
    localparam [AGE_WIDTH-1:0] SETTLED_AGE = SETTLED_CLOCK[AGE_WIDTH-1:0];
    localparam [AGE_WIDTH-1:0] AGE_STEP = 1;
    localparam [AGE_WIDTH-1:0] AGE_NEW = 0;

    // The handshake.
    localparam [1:0] HS_IDLE = 2'd0;     // BUSY low, waiting for a request
    localparam [1:0] HS_HELD = 2'd1;     // answered, waiting for the release
    localparam [1:0] HS_IGNORED = 2'd2;  // a request that does not count, until its release

    // A packet's work, beside the handshake: BUSY is low again while it runs.
    localparam [2:0] WK_NONE = 3'd0;
    localparam [2:0] WK_DIVIDE = 3'd1;       // mean = sum / count, a bit a clock
    localparam [2:0] WK_PUSH_COUNT = 3'd2;   // queues the count
    localparam [2:0] WK_READ_SAMPLE = 3'd3;  // the packet memory reads the first sample
    localparam [2:0] WK_MOVE_SAMPLE = 3'd4;  // the first sample is moved while the next is read
    localparam [2:0] WK_PUSH_SAMPLE = 3'd5;  // queues a moved sample a clock, moving the next
    localparam [2:0] WK_SETTLE = 3'd6;       // the queue's read port catches up with the last push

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
    reg  [AGE_WIDTH-1:0] lines_age;  // clocks since INIT or nSELECT IN changed, less one
    wire [1:0] lines_now = {init_sync, nselect_in_sync};
    wire       lines_changed = lines_now != lines_before;
    wire       lines_settled = !lines_changed && lines_age == SETTLED_AGE;
    reg        raw_request_before;
    wire       request_starts = !nautofd_sync && !raw_request_before;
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
    // between a receive and a send can show them on its way, for as long
    // as its lines take to arrive.
    wire       idle_lines = nstrobe_sync && !init_sync && nselect_in_sync && nautofd_sync;
    reg  [AGE_WIDTH-1:0] idle_age;  // clocks the idle lines have held, less one
    wire       idle_settled = idle_lines && idle_age == SETTLED_AGE;

    reg [1:0]  handshake;
    reg [2:0]  work;

    // The packet being received: its count and how many of its bytes have
    // come.
    reg [7:0]  packet_count;
    // The packet whose answers are being worked out.
    reg [7:0]  work_count;
    reg [7:0]  work_mean;
    reg [7:0]  packet_length;
    reg [7:0]  sample_index;

    // Restoring division of the sum by the count. Until the packet's last
    // byte starts the division, the quotient holds the running sum of the
    // samples: nothing else writes it while a packet is coming in, and the
    // next packet's first byte starts the sum again from 0. No sample is
    // above 255, so the sum's top byte is below the count: the first 8
    // steps would give quotient bits 0 and leave it as the remainder, and
    // the division starts from there.
    reg [15:0] quotient;
    reg [7:0]  remainder;
    reg [3:0]  divide_step;

    // The answer queue.
    reg [QUEUE_ADDRESS_WIDTH-1:0] queue_head;
    reg [QUEUE_ADDRESS_WIDTH-1:0] queue_tail;  // queue_head + queue_fill, moved on by every push
    reg [QUEUE_ADDRESS_WIDTH:0]   queue_fill;
    // A byte given from the queue leaves it at the next clock, while the
    // handshake holds: the answer itself sets only BUSY and the lines.
    reg                           popped;

    // The byte on the lines as an answer takes it, and what it would do to
    // the packet, worked out a clock ahead: by the time the filtered
    // request is seen the lines have held for FILTER_CLOCKS, and nothing
    // else changes the packet while the request is raised.
    reg  [7:0] byte_in;
    reg        first_byte;   // the packet's count
    reg  [7:0] count_now;    // the packet's count once the byte is taken
    reg        packet_done;  // the byte completes the packet
    reg        answers_fit;  // ... and its answers fit the queue beside those queued
    wire       first_next = packet_length == 8'd0;
    wire [7:0] count_next = first_next ? data_sync : packet_count;
    // The count and its samples fit while this sum stays below
    // QUEUE_CAPACITY, its top bit clear (it stays below twice that). The
    // count is a clock older than the queue's fill, which the work may
    // have changed up to the clock before a packet's last byte is taken.
    wire [QUEUE_ADDRESS_WIDTH:0] queue_with_packet = queue_fill + {{(QUEUE_ADDRESS_WIDTH - 8){1'b0}}, count_now};
    // A byte taken is filed into its packet at the next clock (rx_valid),
    // as the answer saw it: the answer itself sets only BUSY, the byte and
    // these.
    reg        taken_first;
    reg  [7:0] taken_count;
    reg        taken_completes;
    reg        taken_fits;
    wire [15:0] sum_now = taken_first ? 16'd0 : quotient + {8'd0, rx_data};

    // The next packet's bytes are taken while a packet's work queues its
    // answers: the work has its own count and mean, and reads the packet
    // memory a sample a clock from its start, far ahead of the host's
    // writes (a byte every 2 (FILTER_CLOCKS + 3) clocks at the most). Only
    // a byte that would complete the next packet waits for the work. A read
    // may take the packet's answers while the later ones are still being
    // queued, once the count is at the head, unless the queue overflows
    // with them: then the oldest answers make room first, as they would
    // with all queued at once.
    reg        answers_early;
    // What the work allows at this clock, worked out from its state at
    // the last: a request is answered in the clock the filter lets it
    // through, and the answer must not wait for a look at the work.
    reg        take_allowed;  // WK_NONE, or not WK_DIVIDE and the byte does not complete the packet
    reg        give_allowed;  // WK_NONE, or WK_PUSH_SAMPLE with answers_early
    wire       answer = handshake == HS_IDLE && request && counts_now;
    wire       take_byte = answer && host_talks && take_allowed;
    wire       give_byte = answer && host_listens && give_allowed;

    wire [8:0] shifted = {remainder, quotient[15]};
    wire       fits = shifted >= {1'b0, work_count};
    // Below the count after the subtraction, so 8 bits hold it.
    wire [7:0] reduced = fits ? shifted[7:0] - work_count : shifted[7:0];

    wire [7:0] sample;
    // Halfway towards the mean, rounded towards the sample.
    wire [7:0] below = work_mean - sample;
    wire [7:0] above = sample - work_mean;
    wire [7:0] moved = sample <= work_mean ? sample + (below >> 1) : work_mean + (above >> 1) + {7'd0, above[0]};
    // A clock between the memory and the queue for the sums.
    reg  [7:0] moved_sample;

    // sample_index once the last sample is being queued: wraps to 1 after
    // a packet of 255 samples, as sample_index does.
    reg  [7:0] after_last_sample;

    // The work's next state: take_allowed and give_allowed follow it.
    reg  [2:0] work_next;
    always @* begin
        work_next = work;
        if (rx_valid && taken_completes) work_next = taken_count == 8'd0 ? WK_PUSH_COUNT : WK_DIVIDE;
        case (work)
            WK_NONE: ;
            WK_DIVIDE: if (divide_step == 4'd15) work_next = WK_PUSH_COUNT;
            WK_PUSH_COUNT: work_next = work_count == 8'd0 ? WK_SETTLE : WK_READ_SAMPLE;
            WK_READ_SAMPLE: work_next = WK_MOVE_SAMPLE;
            WK_MOVE_SAMPLE: work_next = WK_PUSH_SAMPLE;
            WK_PUSH_SAMPLE: if (sample_index == after_last_sample) work_next = WK_SETTLE;
            default: work_next = WK_NONE;  // WK_SETTLE
        endcase
    end

    wire       queue_push = work == WK_PUSH_COUNT || work == WK_PUSH_SAMPLE;
    wire [7:0] queue_in = work == WK_PUSH_COUNT ? work_count : moved_sample;
    wire [7:0] queue_out;

    peer_ram #(.ADDRESS_WIDTH(8)) packet_memory (
        .clk(clk), .write_enable(rx_valid), .write_address(packet_length),
        .write_data(rx_data), .read_address(sample_index), .read_data(sample));
    peer_ram #(.ADDRESS_WIDTH(QUEUE_ADDRESS_WIDTH)) answer_queue (
        .clk(clk), .write_enable(queue_push), .write_address(queue_tail), .write_data(queue_in),
        .read_address(queue_head), .read_data(queue_out));

    // The byte taken and what it does to its packet: read only with
    // rx_valid, which the reset clears, so they need no reset of their own.
    // The same for the byte given, driven only with d_oe. queue_out has
    // shown the head since the last change of the queue: no request is
    // answered in the work's last clocks.
    always @(posedge clk) begin
        if (give_byte) d_out <= queue_fill == QUEUE_EMPTY ? 8'h00 : queue_out;
        if (take_byte) begin
            rx_data <= byte_in;
            taken_first <= first_byte;
            taken_count <= count_now;
            taken_completes <= packet_done;
            taken_fits <= answers_fit;
        end
    end

    always @(posedge clk) begin
        rx_valid <= 1'b0;
        if (rst) begin
            handshake <= HS_IDLE;
            work <= WK_NONE;
            take_allowed <= 1'b1;
            give_allowed <= 1'b1;
            busy <= 1'b0;
            d_oe <= 1'b0;
            lines_before <= 2'b00;
            lines_age <= AGE_NEW;
            raw_request_before <= 1'b0;
            request_counts <= 1'b0;
            idle_age <= AGE_NEW;
            answers_early <= 1'b0;
            packet_count <= 8'd0;
            work_count <= 8'd0;
            work_mean <= 8'd0;
            packet_length <= 8'd0;
            sample_index <= 8'd0;
            moved_sample <= 8'd0;
            after_last_sample <= 8'd0;
            quotient <= 16'd0;
            remainder <= 8'd0;
            divide_step <= 4'd8;
            queue_head <= {QUEUE_ADDRESS_WIDTH{1'b0}};
            queue_tail <= {QUEUE_ADDRESS_WIDTH{1'b0}};
            queue_fill <= QUEUE_EMPTY;
            popped <= 1'b0;
            byte_in <= 8'h00;
            first_byte <= 1'b1;
            count_now <= 8'd0;
            packet_done <= 1'b1;
            answers_fit <= 1'b1;
        end else begin
            byte_in <= data_sync;
            first_byte <= first_next;
            count_now <= count_next;
            packet_done <= packet_length == count_next;
            answers_fit <= !queue_with_packet[QUEUE_ADDRESS_WIDTH];
            lines_before <= lines_now;
            if (lines_changed)
                lines_age <= AGE_NEW;
            else if (lines_age != SETTLED_AGE)
                lines_age <= lines_age + AGE_STEP;
            raw_request_before <= !nautofd_sync;
            if (request_starts)
                request_counts <= lines_settled;
            else if (lines_changed)
                request_counts <= 1'b0;
            if (!idle_lines)
                idle_age <= AGE_NEW;
            else if (idle_age != SETTLED_AGE)
                idle_age <= idle_age + AGE_STEP;

            // A read during the work pops while the work pushes: with
            // answers_early the queue never overflows then. Without a pop,
            // a push into a full queue moves the head: the oldest byte
            // makes room.
            popped <= give_byte && queue_fill != QUEUE_EMPTY;
            if (queue_push) queue_tail <= queue_tail + QUEUE_ADDRESS_STEP;
            if (popped || (queue_push && queue_fill == QUEUE_CAPACITY))
                queue_head <= queue_head + QUEUE_ADDRESS_STEP;
            if (queue_push && !popped && queue_fill != QUEUE_CAPACITY)
                queue_fill <= queue_fill + QUEUE_FILL_STEP;
            else if (popped && !queue_push)
                queue_fill <= queue_fill - QUEUE_FILL_STEP;

            case (handshake)
                HS_IDLE:
                    if (request) begin
                        if (!counts_now || (!host_talks && !host_listens))
                            handshake <= HS_IGNORED;
                        else if (take_byte || give_byte)
                            handshake <= HS_HELD;
                        // else: answered once the work allows
                    end else if (idle_settled) begin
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
                d_oe <= 1'b1;
            end
            if (take_byte) begin
                busy <= 1'b1;
                rx_valid <= 1'b1;
            end
            // Filed while the handshake holds: no answer comes before the
            // release, and the work cannot have started dividing since the
            // byte was taken.
            if (rx_valid) begin
                packet_count <= taken_count;
                quotient <= sum_now;
                if (taken_completes) begin
                    quotient <= {sum_now[7:0], 8'd0};
                    remainder <= sum_now[15:8];
                    divide_step <= 4'd8;
                    packet_length <= 8'd0;
                    answers_early <= taken_fits;
                    work_count <= taken_count;
                    after_last_sample <= taken_count + 8'd2;
                end else begin
                    packet_length <= packet_length + 8'd1;
                end
            end

            work <= work_next;
            // packet_done takes at the next clock what its input says now.
            take_allowed <= work_next == WK_NONE || (work_next != WK_DIVIDE && packet_length != count_next);
            give_allowed <= work_next == WK_NONE || (answers_early && work_next == WK_PUSH_SAMPLE);
            case (work)
                WK_DIVIDE: begin
                    remainder <= reduced;
                    quotient <= {quotient[14:0], fits};
                    divide_step <= divide_step + 4'd1;
                    if (divide_step == 4'd15) work_mean <= {quotient[6:0], fits};
                end
                WK_PUSH_COUNT:
                    sample_index <= 8'd1;
                WK_READ_SAMPLE:
                    sample_index <= sample_index + 8'd1;
                WK_MOVE_SAMPLE, WK_PUSH_SAMPLE: begin
                    // In WK_PUSH_SAMPLE sample_index is two ahead of the
                    // sample being queued.
                    sample_index <= sample_index + 8'd1;
                    moved_sample <= moved;
                end
                default: ;
            endcase

            // The lines belong to the host as soon as nSTROBE, INIT or
            // nSELECT IN leaves the receive's levels.
            if (!host_listens) d_oe <= 1'b0;
        end
    end
endmodule
