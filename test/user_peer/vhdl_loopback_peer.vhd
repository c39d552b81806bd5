-- A peer of a user's own in VHDL, for the tests of vexlor-peer-build: the
-- loopback peer of loopback_peer.v, around the same SystemVerilog queue
-- (loopback_queue.sv). Its pins are written in other letters than
-- vexlor-rtl's, as VHDL allows, and it has a port beyond the pins on
-- either side.
library ieee;
use ieee.std_logic_1164.all;

entity vhdl_loopback_peer is
    port (
        CLK        : in  std_logic;
        Rst        : in  std_logic;
        nStrobe    : in  std_logic;
        nAutoFd    : in  std_logic;
        Init       : in  std_logic;
        nSelect_In : in  std_logic;
        BUSY       : out std_logic;
        D_IN       : in  std_logic_vector(7 downto 0);
        D_OUT      : out std_logic_vector(7 downto 0);
        D_OE       : out std_logic;
        spare      : in  std_logic_vector(3 downto 0);  -- bytes are taken while it is 0, where vexlor-rtl holds it
        queued     : out std_logic_vector(4 downto 0)
    );
end entity vhdl_loopback_peer;

architecture rtl of vhdl_loopback_peer is
    component loopback_queue is
        port (
            clk       : in  std_logic;
            rst       : in  std_logic;
            push      : in  std_logic;
            pop       : in  std_logic;
            push_data : in  std_logic_vector(7 downto 0);
            head      : out std_logic_vector(7 downto 0);
            empty     : out std_logic;
            count     : out std_logic_vector(4 downto 0)
        );
    end component;

    signal request_sync : std_logic_vector(1 downto 0) := "11";
    signal strobe_sync  : std_logic_vector(1 downto 0) := "11";
    signal listen_sync  : std_logic_vector(1 downto 0) := "00";
    signal request      : std_logic;
    signal host_talks   : std_logic;
    signal host_listens : std_logic;
    signal held         : std_logic := '0';
    signal push         : std_logic;
    signal pop          : std_logic;
    signal empty        : std_logic;
    signal head         : std_logic_vector(7 downto 0);
begin
    request <= not request_sync(1);
    host_talks <= not strobe_sync(1);
    host_listens <= (not host_talks) and listen_sync(1);
    push <= '1' when request = '1' and held = '0' and host_talks = '1' and spare = "0000" else '0';
    pop <= request and (not held) and host_listens;

    queue : loopback_queue
        port map (clk => CLK, rst => Rst, push => push, pop => pop, push_data => D_IN, head => head,
                  empty => empty, count => queued);

    process (CLK)
    begin
        if rising_edge(CLK) then
            request_sync <= request_sync(0) & nAutoFd;
            strobe_sync <= strobe_sync(0) & nStrobe;
            listen_sync <= listen_sync(0) & (Init and nSelect_In);
            if Rst = '1' then
                BUSY <= '0';
                D_OE <= '0';
                D_OUT <= x"00";
                held <= '0';
            elsif push = '1' then
                BUSY <= '1';
                held <= '1';
            elsif pop = '1' then
                BUSY <= '1';
                held <= '1';
                D_OE <= '1';
                if empty = '1' then
                    D_OUT <= x"EE";
                else
                    D_OUT <= head;
                end if;
            elsif held = '1' and request = '0' then
                BUSY <= '0';
                D_OE <= '0';
                held <= '0';
            end if;
        end if;
    end process;
end architecture rtl;
