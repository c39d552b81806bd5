-- A peer in VHDL that simulates but cannot go into an FPGA: it waits for
-- a time. vexlor-peer-build refuses it.
library ieee;
use ieee.std_logic_1164.all;

entity unsynthesisable_peer is
    port (
        clk, rst, nstrobe, nautofd, init, nselect_in : in std_logic;
        busy  : out std_logic;
        d_in  : in  std_logic_vector(7 downto 0);
        d_out : out std_logic_vector(7 downto 0);
        d_oe  : out std_logic
    );
end entity unsynthesisable_peer;

architecture rtl of unsynthesisable_peer is
begin
    d_out <= d_in;
    d_oe <= '0';
    process
    begin
        busy <= '0';
        wait for 100 ns;
        busy <= not nautofd;
        wait for 100 ns;
    end process;
end architecture rtl;
