-- Peers in VHDL whose ports do not fit vexlor-rtl's pins, one fault each,
-- for the test that vexlor-peer-build refuses them.
library ieee;
use ieee.std_logic_1164.all;

entity narrow_vhdl_peer is
    port (
        clk, rst, nstrobe, nautofd, init, nselect_in : in std_logic;
        busy  : out std_logic;
        d_in  : in  std_logic_vector(3 downto 0);
        d_out : out std_logic_vector(7 downto 0);
        d_oe  : out std_logic
    );
end entity narrow_vhdl_peer;

architecture rtl of narrow_vhdl_peer is
begin
    busy <= '0';
    d_out <= d_in & d_in;
    d_oe <= '0';
end architecture rtl;

library ieee;
use ieee.std_logic_1164.all;

entity inout_vhdl_peer is
    port (
        clk, rst, nstrobe, nautofd, init, nselect_in : in std_logic;
        busy : out std_logic;
        data : inout std_logic_vector(7 downto 0)
    );
end entity inout_vhdl_peer;

architecture rtl of inout_vhdl_peer is
begin
    busy <= not nautofd;
    data <= x"55" when nautofd = '0' else (others => 'Z');
end architecture rtl;
