// Byte-wide memory with one write port and one registered read port, the
// form that maps onto the FPGA's block RAM.
module peer_ram #(
    parameter integer ADDRESS_WIDTH = 8
) (
    input  wire                     clk,
    input  wire                     write_enable,
    input  wire [ADDRESS_WIDTH-1:0] write_address,
    input  wire [7:0]               write_data,
    input  wire [ADDRESS_WIDTH-1:0] read_address,
    output reg  [7:0]               read_data
);
    // The peer never uses a read of the cell written at the same clock
    // edge: the FPGA need not decide between the old and the new byte
    // there, which spares the logic that would.
    (* no_rw_check *)
    reg [7:0] cells [0:(1 << ADDRESS_WIDTH) - 1];

    always @(posedge clk) begin
        if (write_enable) cells[write_address] <= write_data;
        read_data <= cells[read_address];
    end
endmodule
