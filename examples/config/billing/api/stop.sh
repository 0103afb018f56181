#!/bin/sh
echo "API gateway stopped"
