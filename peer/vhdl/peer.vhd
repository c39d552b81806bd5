-- The processing peer at the far end of the parallel port, in VHDL: the
-- same design as peer/peer.v, clock for clock, with the same pins.
--
-- It answers the host's four-phase handshake: BUSY low while idle; when the
-- request (nAUTOFD low) has held for FILTER_NS, and counts, it takes the
-- byte on the data lines (nSTROBE low) or puts its own byte on them
-- (nSTROBE, INIT and nSELECT IN high), and raises BUSY; when the request is
-- released it lets go of the lines and lowers BUSY at once.
--
-- A request counts only if INIT and nSELECT IN held their levels for
-- SETTLE_NS when it showed and kept them while it was filtered: the
-- kernel's IEEE 1284 negotiation changes nSELECT IN in the very write that
-- raises the request, a transfer of ours a port access before. A request
-- that does not count, or comes under any other lines, is ignored until its
-- release, without BUSY and without driving the lines.
--
-- Received bytes form count-prefixed packets: a count N, then N samples.
-- After the last sample it queues the count and each sample moved halfway
-- towards the mean of the samples (the half step rounded towards the
-- sample), and returns the queue on the following reads; a read with
-- nothing queued gives 00. The queue keeps the newest QUEUE_CAPACITY bytes.
-- That work runs after BUSY has fallen, beside the handshake: reads take
-- the answers already queued and the next packet's bytes are taken, but a
-- byte that would complete the next packet, or a read when the answers
-- overflow the queue, waits for it. The host's idle lines between commands,
-- held for SETTLE_NS, start a new packet.
--
-- The rules are kept in time, whatever the clock: the lengths in clocks
-- follow from CLOCK_KHZ, rounded up.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

entity peer is
    generic (
        CLOCK_KHZ     : positive := 42000;
        -- A pulse on nAUTOFD shorter than this starts or ends nothing. It
        -- also leaves the lines of the write that raised the request the
        -- time to arrive, all of them, before the request is answered. With
        -- the synchronizer and the answer's register it makes the delay
        -- from a request to BUSY: FILTER_CLOCKS + 3 clocks.
        FILTER_NS     : positive := 125;
        FILTER_CLOCKS : positive := (FILTER_NS * CLOCK_KHZ + 999999) / 1000000;
        -- Longer than the lines of one port write take to arrive one after
        -- the other (tens of ns on a long cable, up to a clock more through
        -- the synchronizers), shorter than the shortest port access of ours
        -- (0.3 us, less a clock): how long INIT and nSELECT IN must have
        -- held before a request counts, and the idle lines before they
        -- start a packet.
        SETTLE_NS     : positive := 150;
        SETTLE_CLOCKS : positive := (SETTLE_NS * CLOCK_KHZ + 999999) / 1000000
    );
    port (
        clk        : in  std_logic;
        rst        : in  std_logic;  -- synchronous, active high
        -- The host's lines, as levels on the pins, asynchronous to clk.
        nstrobe    : in  std_logic;  -- pin 1: low while the host hands the peer a byte
        nautofd    : in  std_logic;  -- pin 14: low while the host's request is raised
        init       : in  std_logic;  -- pin 16
        nselect_in : in  std_logic;  -- pin 17
        busy       : out std_logic;  -- pin 11
        -- Data lines D0-D7 (pins 2 to 9): what is on them, and the peer's
        -- driver.
        d_in       : in  std_logic_vector(7 downto 0);
        d_out      : out std_logic_vector(7 downto 0);
        d_oe       : out std_logic;
        -- One clock wide: rx_data has just been taken from the host.
        rx_valid   : out std_logic;
        rx_data    : out std_logic_vector(7 downto 0)
    );
end entity peer;

architecture rtl of peer is
    -- The bits that count from 0 to value.
    function bits_for(value : natural) return positive is
        variable bits : positive := 1;
    begin
        while 2 ** bits <= value loop
            bits := bits + 1;
        end loop;
        return bits;
    end function bits_for;

    constant QUEUE_ADDRESS_WIDTH : positive := 12;
    -- The queue fills its memory; the fill count needs one bit more than an
    -- address to tell a full queue from an empty one.
    constant QUEUE_CAPACITY : unsigned(QUEUE_ADDRESS_WIDTH downto 0) := (QUEUE_ADDRESS_WIDTH => '1', others => '0');
    constant QUEUE_EMPTY : unsigned(QUEUE_ADDRESS_WIDTH downto 0) := (others => '0');

    -- Ages of INIT and nSELECT IN and of the idle lines, on the
    -- synchronized side: clocks they have held, less one, up to
    -- SETTLE_CLOCKS less one.
    constant AGE_WIDTH : positive := bits_for(SETTLE_CLOCKS);
    constant SETTLED_AGE : unsigned(AGE_WIDTH - 1 downto 0) := to_unsigned(SETTLE_CLOCKS - 1, AGE_WIDTH);
    constant AGE_NEW : unsigned(AGE_WIDTH - 1 downto 0) := (others => '0');

    -- The handshake.
    constant HS_IDLE    : std_logic_vector(1 downto 0) := "00";  -- BUSY low, waiting for a request
    constant HS_HELD    : std_logic_vector(1 downto 0) := "01";  -- answered, waiting for the release
    constant HS_IGNORED : std_logic_vector(1 downto 0) := "10";  -- a request that does not count, until its release

    -- A packet's work, beside the handshake: BUSY is low again while it runs.
    constant WK_NONE        : std_logic_vector(2 downto 0) := "000";
    constant WK_DIVIDE      : std_logic_vector(2 downto 0) := "001";  -- mean = sum / count, a bit a clock
    constant WK_PUSH_COUNT  : std_logic_vector(2 downto 0) := "010";  -- queues the count
    constant WK_READ_SAMPLE : std_logic_vector(2 downto 0) := "011";  -- the packet memory reads the first sample
    constant WK_MOVE_SAMPLE : std_logic_vector(2 downto 0) := "100";  -- the first sample is moved while the next is read
    constant WK_PUSH_SAMPLE : std_logic_vector(2 downto 0) := "101";  -- queues a moved sample a clock, moving the next
    constant WK_SETTLE      : std_logic_vector(2 downto 0) := "110";  -- the queue's read port catches up with the last push

    signal nautofd_sync    : std_logic;
    signal init_sync       : std_logic;
    signal nselect_in_sync : std_logic;
    signal nstrobe_sync    : std_logic;
    signal data_sync       : std_logic_vector(7 downto 0);
    signal request_level   : std_logic;
    signal request         : std_logic;

    -- The kernel's IEEE 1284 negotiation raises the request in the same
    -- write that raises nSELECT IN: pin for pin our read request, told
    -- apart only by the lines' setup before it. nSTROBE has no part in the
    -- check: an EPP write lowers it together with the request.
    signal lines_before       : std_logic_vector(1 downto 0);
    signal lines_age          : unsigned(AGE_WIDTH - 1 downto 0);  -- clocks since INIT or nSELECT IN changed, less one
    signal lines_now          : std_logic_vector(1 downto 0);
    signal lines_changed      : std_logic;
    signal lines_settled      : std_logic;
    signal raw_request_before : std_logic;
    signal request_starts     : std_logic;
    signal request_counts     : std_logic;  -- judged when the request starts, lost if the lines move under it
    signal counts_now         : std_logic;

    -- nSTROBE low: the host hands the peer a byte (a send, the walk-through,
    -- an EPP write), whatever INIT and nSELECT IN say. nSTROBE, INIT and
    -- nSELECT IN high: the only lines under which the peer may drive the
    -- data lines (a receive, an EPP read). Anything else is no request.
    signal host_talks   : std_logic;
    signal host_listens : std_logic;
    -- The host's idle lines, which it sets at the start and end of every
    -- command and never inside one: a new packet starts there. A write
    -- between a receive and a send can show them on its way, for as long
    -- as its lines take to arrive.
    signal idle_lines   : std_logic;
    signal idle_age     : unsigned(AGE_WIDTH - 1 downto 0);  -- clocks the idle lines have held, less one
    signal idle_settled : std_logic;

    signal handshake  : std_logic_vector(1 downto 0);
    -- The packet's work ("work" names VHDL's own library).
    signal work_state : std_logic_vector(2 downto 0);

    -- The packet being received: its count and how many of its bytes have
    -- come.
    signal packet_count  : unsigned(7 downto 0);
    -- The packet whose answers are being worked out.
    signal work_count    : unsigned(7 downto 0);
    signal work_mean     : unsigned(7 downto 0);
    signal packet_length : unsigned(7 downto 0);
    signal sample_index  : unsigned(7 downto 0);

    -- Restoring division of the sum by the count. Until the packet's last
    -- byte starts the division, the quotient holds the running sum of the
    -- samples: nothing else writes it while a packet is coming in, and the
    -- next packet's first byte starts the sum again from 0. No sample is
    -- above 255, so the sum's top byte is below the count: the first 8
    -- steps would give quotient bits 0 and leave it as the remainder, and
    -- the division starts from there.
    signal quotient    : unsigned(15 downto 0);
    signal remainder   : unsigned(7 downto 0);
    signal divide_step : unsigned(3 downto 0);

    -- The answer queue.
    signal queue_head : unsigned(QUEUE_ADDRESS_WIDTH - 1 downto 0);
    signal queue_tail : unsigned(QUEUE_ADDRESS_WIDTH - 1 downto 0);  -- queue_head + queue_fill, moved on by every push
    signal queue_fill : unsigned(QUEUE_ADDRESS_WIDTH downto 0);
    -- A byte given from the queue leaves it at the next clock, while the
    -- handshake holds: the answer itself sets only BUSY and the lines.
    signal popped     : std_logic;

    -- The byte on the lines as an answer takes it, and what it would do to
    -- the packet, worked out a clock ahead: by the time the filtered
    -- request is seen the lines have held for FILTER_CLOCKS, and nothing
    -- else changes the packet while the request is raised.
    signal byte_in     : std_logic_vector(7 downto 0);
    signal first_byte  : std_logic;  -- the packet's count
    signal count_now   : unsigned(7 downto 0);  -- the packet's count once the byte is taken
    signal packet_done : std_logic;  -- the byte completes the packet
    signal answers_fit : std_logic;  -- ... and its answers fit the queue beside those queued
    signal first_next  : std_logic;
    signal count_next  : unsigned(7 downto 0);
    -- The count and its samples fit while this sum stays below
    -- QUEUE_CAPACITY, its top bit clear (it stays below twice that). The
    -- count is a clock older than the queue's fill, which the work may
    -- have changed up to the clock before a packet's last byte is taken.
    signal queue_with_packet : unsigned(QUEUE_ADDRESS_WIDTH downto 0);
    -- A byte taken is filed into its packet at the next clock (rx_valid),
    -- as the answer saw it: the answer itself sets only BUSY, the byte and
    -- these.
    signal taken_first     : std_logic;
    signal taken_count     : unsigned(7 downto 0);
    signal taken_completes : std_logic;
    signal taken_fits      : std_logic;
    signal sum_now         : unsigned(15 downto 0);

    -- The next packet's bytes are taken while a packet's work queues its
    -- answers: the work has its own count and mean, and reads the packet
    -- memory a sample a clock from its start, far ahead of the host's
    -- writes (a byte every 2 (FILTER_CLOCKS + 3) clocks at the most). Only
    -- a byte that would complete the next packet waits for the work. A read
    -- may take the packet's answers while the later ones are still being
    -- queued, once the count is at the head, unless the queue overflows
    -- with them: then the oldest answers make room first, as they would
    -- with all queued at once.
    signal answers_early : std_logic;
    -- What the work allows at this clock, worked out from its state at
    -- the last: a request is answered in the clock the filter lets it
    -- through, and the answer must not wait for a look at the work.
    signal take_allowed  : std_logic;  -- WK_NONE, or not WK_DIVIDE and the byte does not complete the packet
    signal give_allowed  : std_logic;  -- WK_NONE, or WK_PUSH_SAMPLE with answers_early
    signal answer        : std_logic;
    signal take_byte     : std_logic;
    signal give_byte     : std_logic;

    signal shifted : unsigned(8 downto 0);
    signal fits    : std_logic;
    -- Below the count after the subtraction, so 8 bits hold it.
    signal reduced : unsigned(7 downto 0);

    signal sample       : std_logic_vector(7 downto 0);
    -- Halfway towards the mean, rounded towards the sample.
    signal below        : unsigned(7 downto 0);
    signal above        : unsigned(7 downto 0);
    signal moved        : unsigned(7 downto 0);
    -- A clock between the memory and the queue for the sums.
    signal moved_sample : unsigned(7 downto 0);

    -- sample_index once the last sample is being queued: wraps to 1 after
    -- a packet of 255 samples, as sample_index does.
    signal after_last_sample : unsigned(7 downto 0);

    -- The work's next state: take_allowed and give_allowed follow it.
    signal work_next : std_logic_vector(2 downto 0);

    signal queue_push : std_logic;
    signal queue_in   : std_logic_vector(7 downto 0);
    signal queue_out  : std_logic_vector(7 downto 0);
begin
    request_synchronizer : entity work.peer_sync2
        generic map (WIDTH => 1)
        port map (clk => clk, async_in(0) => nautofd, sync_out(0) => nautofd_sync);
    init_synchronizer : entity work.peer_sync2
        generic map (WIDTH => 1)
        port map (clk => clk, async_in(0) => init, sync_out(0) => init_sync);
    select_synchronizer : entity work.peer_sync2
        generic map (WIDTH => 1)
        port map (clk => clk, async_in(0) => nselect_in, sync_out(0) => nselect_in_sync);
    strobe_synchronizer : entity work.peer_sync2
        generic map (WIDTH => 1)
        port map (clk => clk, async_in(0) => nstrobe, sync_out(0) => nstrobe_sync);
    -- The byte is taken only once the filtered request is seen, many clocks
    -- after the host put it on the lines: no bit is caught changing.
    data_synchronizer : entity work.peer_sync2
        generic map (WIDTH => 8)
        port map (clk => clk, async_in => d_in, sync_out => data_sync);
    request_level <= not nautofd_sync;
    request_filter : entity work.peer_filter
        generic map (CLOCKS => FILTER_CLOCKS)
        port map (clk => clk, rst => rst, level_in => request_level, level_out => request);

    lines_now <= init_sync & nselect_in_sync;
    lines_changed <= '1' when lines_now /= lines_before else '0';
    lines_settled <= '1' when lines_changed = '0' and lines_age = SETTLED_AGE else '0';
    request_starts <= not nautofd_sync and not raw_request_before;
    counts_now <= request_counts and not lines_changed;

    host_talks <= not nstrobe_sync;
    host_listens <= nstrobe_sync and init_sync and nselect_in_sync;
    idle_lines <= nstrobe_sync and not init_sync and nselect_in_sync and nautofd_sync;
    idle_settled <= '1' when idle_lines = '1' and idle_age = SETTLED_AGE else '0';

    first_next <= '1' when packet_length = 0 else '0';
    count_next <= unsigned(data_sync) when first_next = '1' else packet_count;
    queue_with_packet <= queue_fill + resize(count_now, QUEUE_ADDRESS_WIDTH + 1);
    sum_now <= (others => '0') when taken_first = '1' else quotient + resize(unsigned(rx_data), 16);

    answer <= '1' when handshake = HS_IDLE and request = '1' and counts_now = '1' else '0';
    take_byte <= answer and host_talks and take_allowed;
    give_byte <= answer and host_listens and give_allowed;

    shifted <= remainder & quotient(15);
    fits <= '1' when shifted >= resize(work_count, 9) else '0';
    reduced <= shifted(7 downto 0) - work_count when fits = '1' else shifted(7 downto 0);

    below <= work_mean - unsigned(sample);
    above <= unsigned(sample) - work_mean;
    moved <= unsigned(sample) + shift_right(below, 1) when unsigned(sample) <= work_mean else
             work_mean + shift_right(above, 1) + resize(above(0 downto 0), 8);

    work_transition : process (all)
    begin
        work_next <= work_state;
        if rx_valid = '1' and taken_completes = '1' then
            if taken_count = 0 then
                work_next <= WK_PUSH_COUNT;
            else
                work_next <= WK_DIVIDE;
            end if;
        end if;
        case work_state is
            when WK_NONE =>
                null;
            when WK_DIVIDE =>
                if divide_step = 15 then
                    work_next <= WK_PUSH_COUNT;
                end if;
            when WK_PUSH_COUNT =>
                if work_count = 0 then
                    work_next <= WK_SETTLE;
                else
                    work_next <= WK_READ_SAMPLE;
                end if;
            when WK_READ_SAMPLE =>
                work_next <= WK_MOVE_SAMPLE;
            when WK_MOVE_SAMPLE =>
                work_next <= WK_PUSH_SAMPLE;
            when WK_PUSH_SAMPLE =>
                if sample_index = after_last_sample then
                    work_next <= WK_SETTLE;
                end if;
            when others =>  -- WK_SETTLE
                work_next <= WK_NONE;
        end case;
    end process work_transition;

    queue_push <= '1' when work_state = WK_PUSH_COUNT or work_state = WK_PUSH_SAMPLE else '0';
    queue_in <= std_logic_vector(work_count) when work_state = WK_PUSH_COUNT else std_logic_vector(moved_sample);

    packet_memory : entity work.peer_ram
        generic map (ADDRESS_WIDTH => 8)
        port map (
            clk => clk, write_enable => rx_valid, write_address => std_logic_vector(packet_length),
            write_data => rx_data, read_address => std_logic_vector(sample_index), read_data => sample);
    answer_queue : entity work.peer_ram
        generic map (ADDRESS_WIDTH => QUEUE_ADDRESS_WIDTH)
        port map (
            clk => clk, write_enable => queue_push, write_address => std_logic_vector(queue_tail),
            write_data => queue_in, read_address => std_logic_vector(queue_head), read_data => queue_out);

    -- The byte taken and what it does to its packet: read only with
    -- rx_valid, which the reset clears, so they need no reset of their own.
    -- The same for the byte given, driven only with d_oe. queue_out has
    -- shown the head since the last change of the queue: no request is
    -- answered in the work's last clocks.
    bytes : process (clk)
    begin
        if rising_edge(clk) then
            if give_byte = '1' then
                if queue_fill = QUEUE_EMPTY then
                    d_out <= x"00";
                else
                    d_out <= queue_out;
                end if;
            end if;
            if take_byte = '1' then
                rx_data <= byte_in;
                taken_first <= first_byte;
                taken_count <= count_now;
                taken_completes <= packet_done;
                taken_fits <= answers_fit;
            end if;
        end if;
    end process bytes;

    control : process (clk)
    begin
        if rising_edge(clk) then
            rx_valid <= '0';
            if rst = '1' then
                handshake <= HS_IDLE;
                work_state <= WK_NONE;
                take_allowed <= '1';
                give_allowed <= '1';
                busy <= '0';
                d_oe <= '0';
                lines_before <= "00";
                lines_age <= AGE_NEW;
                raw_request_before <= '0';
                request_counts <= '0';
                idle_age <= AGE_NEW;
                answers_early <= '0';
                packet_count <= x"00";
                work_count <= x"00";
                work_mean <= x"00";
                packet_length <= x"00";
                sample_index <= x"00";
                moved_sample <= x"00";
                after_last_sample <= x"00";
                quotient <= x"0000";
                remainder <= x"00";
                divide_step <= x"8";
                queue_head <= (others => '0');
                queue_tail <= (others => '0');
                queue_fill <= QUEUE_EMPTY;
                popped <= '0';
                byte_in <= x"00";
                first_byte <= '1';
                count_now <= x"00";
                packet_done <= '1';
                answers_fit <= '1';
            else
                byte_in <= data_sync;
                first_byte <= first_next;
                count_now <= count_next;
                if packet_length = count_next then
                    packet_done <= '1';
                else
                    packet_done <= '0';
                end if;
                if queue_with_packet < QUEUE_CAPACITY then
                    answers_fit <= '1';
                else
                    answers_fit <= '0';
                end if;
                lines_before <= lines_now;
                if lines_changed = '1' then
                    lines_age <= AGE_NEW;
                elsif lines_age /= SETTLED_AGE then
                    lines_age <= lines_age + 1;
                end if;
                raw_request_before <= not nautofd_sync;
                if request_starts = '1' then
                    request_counts <= lines_settled;
                elsif lines_changed = '1' then
                    request_counts <= '0';
                end if;
                if idle_lines = '0' then
                    idle_age <= AGE_NEW;
                elsif idle_age /= SETTLED_AGE then
                    idle_age <= idle_age + 1;
                end if;

                -- A read during the work pops while the work pushes: with
                -- answers_early the queue never overflows then. Without a
                -- pop, a push into a full queue moves the head: the oldest
                -- byte makes room.
                if give_byte = '1' and queue_fill /= QUEUE_EMPTY then
                    popped <= '1';
                else
                    popped <= '0';
                end if;
                if queue_push = '1' then
                    queue_tail <= queue_tail + 1;
                end if;
                if popped = '1' or (queue_push = '1' and queue_fill = QUEUE_CAPACITY) then
                    queue_head <= queue_head + 1;
                end if;
                if queue_push = '1' and popped = '0' and queue_fill /= QUEUE_CAPACITY then
                    queue_fill <= queue_fill + 1;
                elsif popped = '1' and queue_push = '0' then
                    queue_fill <= queue_fill - 1;
                end if;

                case handshake is
                    when HS_IDLE =>
                        if request = '1' then
                            if counts_now = '0' or (host_talks = '0' and host_listens = '0') then
                                handshake <= HS_IGNORED;
                            elsif take_byte = '1' or give_byte = '1' then
                                handshake <= HS_HELD;
                            end if;
                            -- else: answered once the work allows
                        elsif idle_settled = '1' then
                            packet_length <= x"00";
                        end if;
                    when HS_HELD =>
                        if request = '0' then
                            busy <= '0';
                            d_oe <= '0';
                            handshake <= HS_IDLE;
                        end if;
                    when HS_IGNORED =>
                        if request = '0' then
                            handshake <= HS_IDLE;
                        end if;
                    when others =>
                        handshake <= HS_IDLE;
                end case;

                if give_byte = '1' then
                    busy <= '1';
                    d_oe <= '1';
                end if;
                if take_byte = '1' then
                    busy <= '1';
                    rx_valid <= '1';
                end if;
                -- Filed while the handshake holds: no answer comes before
                -- the release, and the work cannot have started dividing
                -- since the byte was taken.
                if rx_valid = '1' then
                    packet_count <= taken_count;
                    quotient <= sum_now;
                    if taken_completes = '1' then
                        quotient <= sum_now(7 downto 0) & x"00";
                        remainder <= sum_now(15 downto 8);
                        divide_step <= x"8";
                        packet_length <= x"00";
                        answers_early <= taken_fits;
                        work_count <= taken_count;
                        after_last_sample <= taken_count + 2;
                    else
                        packet_length <= packet_length + 1;
                    end if;
                end if;

                work_state <= work_next;
                -- packet_done takes at the next clock what its input says now.
                if work_next = WK_NONE or (work_next /= WK_DIVIDE and packet_length /= count_next) then
                    take_allowed <= '1';
                else
                    take_allowed <= '0';
                end if;
                if work_next = WK_NONE or (answers_early = '1' and work_next = WK_PUSH_SAMPLE) then
                    give_allowed <= '1';
                else
                    give_allowed <= '0';
                end if;
                case work_state is
                    when WK_DIVIDE =>
                        remainder <= reduced;
                        quotient <= quotient(14 downto 0) & fits;
                        divide_step <= divide_step + 1;
                        if divide_step = 15 then
                            work_mean <= quotient(6 downto 0) & fits;
                        end if;
                    when WK_PUSH_COUNT =>
                        sample_index <= x"01";
                    when WK_READ_SAMPLE =>
                        sample_index <= sample_index + 1;
                    when WK_MOVE_SAMPLE | WK_PUSH_SAMPLE =>
                        -- In WK_PUSH_SAMPLE sample_index is two ahead of the
                        -- sample being queued.
                        sample_index <= sample_index + 1;
                        moved_sample <= moved;
                    when others =>
                        null;
                end case;

                -- The lines belong to the host as soon as nSTROBE, INIT or
                -- nSELECT IN leaves the receive's levels.
                if host_listens = '0' then
                    d_oe <= '0';
                end if;
            end if;
        end if;
    end process control;
end architecture rtl;
