-- Byte-wide memory with one write port and one registered read port, the
-- form that maps onto the FPGA's block RAM.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

entity peer_ram is
    generic (
        ADDRESS_WIDTH : positive := 8
    );
    port (
        clk           : in  std_logic;
        write_enable  : in  std_logic;
        write_address : in  std_logic_vector(ADDRESS_WIDTH - 1 downto 0);
        write_data    : in  std_logic_vector(7 downto 0);
        read_address  : in  std_logic_vector(ADDRESS_WIDTH - 1 downto 0);
        read_data     : out std_logic_vector(7 downto 0)
    );
end entity peer_ram;

architecture rtl of peer_ram is
    type cell_array is array (0 to 2 ** ADDRESS_WIDTH - 1) of std_logic_vector(7 downto 0);
    -- The peer never uses a read of the cell written at the same clock
    -- edge; a signal gives the old byte there, as peer_ram.v does. GHDL
    -- 2.0.0 carries no attribute that would tell yosys so (peer_ram.v's
    -- no_rw_check): on the FPGA this memory costs the logic that picks
    -- between the old and the new byte there.
    signal cells : cell_array;
begin
    memory : process (clk)
    begin
        if rising_edge(clk) then
            if write_enable = '1' then
                cells(to_integer(unsigned(write_address))) <= write_data;
            end if;
            read_data <= cells(to_integer(unsigned(read_address)));
        end if;
    end process memory;
end architecture rtl;
