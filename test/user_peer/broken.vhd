-- A peer in VHDL that does not compile: vexlor-peer-build refuses it with
-- GHDL's first error.
library ieee;
use ieee.std_logic_1164.all;

entity broken_vhdl_peer is
    port (clk : in std_logic; busy : out std_logic)
end entity broken_vhdl_peer;
