// K5 tape images of the Thomson MO5.
#ifndef VESK_K5_H
#define VESK_K5_H

#include "Tape.h"

class K5 : public Tape {
public:
	class Block : public Tape::Block {
	public:
		Block(int length, uint8_t type);

		bool isFile() const override;
		bool isControl() const override;
		const std::string getName() const override;
		bool passesCheck() const override;

		uint8_t type;

	private:
		Block();
	};

private:
	friend Tape* Tape::load(const char* filename, std::vector<uint8_t>* image,
		Tape::Format format);

	K5(const char* name, std::vector<uint8_t>* image);
	K5();
};

#endif
